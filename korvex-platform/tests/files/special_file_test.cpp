// What a file written whole never goes over: a device or a pipe standing at
// the path is refused by every writer, before anything is made beside it, and
// stays what it was (the rename would have made it a plain file). A plain
// file there is still replaced. The device is a private copy of the null
// device's node, so nothing a writer does reaches the system's own.
#include "korvex/platform/files/files.hpp"

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

using Writer = korvex::Result<void, std::string> (*)(const fs::path&, std::string_view);

struct Planted {
  const char* what;
  korvex::Result<void, std::string> (*make)(const fs::path&);
  fs::file_type type;
};

TEST(SpecialFile, NoWriterGoesOverADeviceOrAPipe) {
  const Planted planted[] = {
      {"a pipe", korvex_testing::make_pipe, fs::file_type::fifo},
      {"a device", korvex_testing::make_device, fs::file_type::character},
  };
  const std::pair<const char*, Writer> writers[] = {
      {"write_whole", files::write_whole},
      {"write_whole_durable", files::write_whole_durable},
      {"write_whole_unflushed", files::write_whole_unflushed},
  };
  for (const Planted& p : planted) {
    const fs::path folder = korvex_testing::scratch_folder(std::string("special-file-") + p.what);
    const fs::path target = folder / "out.korvex";
    if (auto made = p.make(target); !made) GTEST_SKIP() << made.error();
    EXPECT_TRUE(files::is_special_file(target)) << p.what;
    for (const auto& [name, write] : writers) {
      auto written = write(target, "bytes");
      ASSERT_FALSE(written) << name << " over " << p.what;
      EXPECT_EQ(written.error(), files::NOT_WRITTEN_OVER) << name;
      EXPECT_EQ(fs::symlink_status(target).type(), p.type) << name << ": " << p.what << " is no longer what it was";
    }
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    EXPECT_EQ(entries, 1u) << "something was made beside " << p.what;
  }
}

// Nor is one copied: a pipe or a device as the source of a copy is refused
// at once (no waiting for a writer, no reading without end), and nothing is
// made where the copy would go.
TEST(SpecialFile, NoCopyIsMadeFromADeviceOrAPipe) {
  const Planted planted[] = {
      {"a pipe", korvex_testing::make_pipe, fs::file_type::fifo},
      {"a device", korvex_testing::make_device, fs::file_type::character},
  };
  for (const Planted& p : planted) {
    const fs::path folder = korvex_testing::scratch_folder(std::string("special-copy-") + p.what);
    if (auto made = p.make(folder / "source"); !made) GTEST_SKIP() << made.error();
    auto confined = files::ConfinedFolder::open_root(folder);
    ASSERT_TRUE(confined);
    std::vector<char> buffer(64);
    auto copied = confined->copy_new("copy", *confined, "source", buffer, files::Flush::no);
    ASSERT_FALSE(copied) << p.what;
    EXPECT_EQ(copied.error().kind, files::ConfinedError::Kind::not_file) << p.what << ": " << copied.error().text;
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "copy"))) << p.what;
  }
}

#ifdef _WIN32
// Windows opens NUL as its null device in every folder.
TEST(SpecialFile, TheNullDeviceInAFolderIsNeverWrittenOver) {
  const fs::path target = korvex_testing::scratch_folder("special-file-nul") / "NUL";
  EXPECT_TRUE(files::is_special_file(target));
  auto written = files::write_whole(target, "bytes");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), files::NOT_WRITTEN_OVER);
  // Nor is it copied from: NUL there is the device, not a file of the folder.
  auto folder = files::ConfinedFolder::open_root(target.parent_path());
  ASSERT_TRUE(folder);
  std::vector<char> buffer(64);
  auto copied = folder->copy_new("copy", *folder, "NUL", buffer, files::Flush::no);
  ASSERT_FALSE(copied);
  EXPECT_EQ(copied.error().kind, files::ConfinedError::Kind::not_file) << copied.error().text;
  EXPECT_FALSE(fs::exists(target.parent_path() / "copy"));
}
#endif

TEST(SpecialFile, PlainFilesFoldersAndMissingNamesAreNotSpecial) {
  const fs::path folder = korvex_testing::scratch_folder("special-file-plain");
  ASSERT_TRUE(files::write_whole(folder / "plain.txt", "first"));
  fs::create_directories(folder / "sub");
  for (const fs::path& path : {folder / "plain.txt", folder / "sub", folder / "missing.txt",
                               folder / "missing" / "x.txt", fs::path(), folder / ".."}) {
    EXPECT_FALSE(files::is_special_file(path)) << path;
  }
  ASSERT_TRUE(files::write_whole(folder / "plain.txt", "second"));
  EXPECT_EQ(*files::read_whole(folder / "plain.txt"), "second");
}

}  // namespace
