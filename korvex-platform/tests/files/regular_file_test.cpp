// Reading a plain file for packing: links are refused, never followed, and so
// is anything that isn't a plain file (a folder, a device); a file over the
// limit is refused by its size, unread.
#include "korvex/platform/files/regular_file.hpp"

#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using korvex_platform::files::read_regular_file;
using korvex_platform::files::Refusal;

// Makes the parent folders first, so a test can write "outside/secret.txt" before "outside"
// exists. Binary mode keeps the byte count exact, which the limit checks rely on, and the unnamed
// stream closes at the end of its statement, so the bytes are in the file before a reader opens
// it.
void write(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(RegularFile, ReadsAPlainFileUpToItsLimit) {
  const fs::path folder = korvex_testing::scratch_folder("regular-file");
  write(folder / "notes.md", "twelve bytes");
  // The text is 12 bytes long and the limit is inclusive: 12 reads it whole, 11 refuses it as too
  // big.
  auto exact = read_regular_file(folder / "notes.md", 12);
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(*exact, "twelve bytes");
  auto over = read_regular_file(folder / "notes.md", 11);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().refusal, Refusal::too_big);

  // A missing name is a failure of the system call, kept apart from the refusals for size, kind
  // and links. Error 2 means "no such file" on both POSIX and Windows, so one ending fits both.
  auto missing = read_regular_file(folder / "missing.md", 100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().refusal, Refusal::failed);
  EXPECT_TRUE(missing.error().text.ends_with("(os error 2)")) << missing.error().text;
}

TEST(RegularFile, AFileOverTheLimitIsRefusedUnread) {
  // 600 MB that take no room on the disk: refused by its size at once, so
  // nothing near that much is ever held.
  const fs::path folder = korvex_testing::scratch_folder("regular-file-sparse");
  const fs::path sparse = folder / "big.bin";
  // resize_file works only on a file that exists, so an empty one is made first.
  write(sparse, "");
  std::error_code error;
  fs::resize_file(sparse, std::uint64_t{600} << 20, error);
  ASSERT_FALSE(error) << error.message();
  auto read = read_regular_file(sparse, std::uint64_t{512} << 20);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().refusal, Refusal::too_big);
}

TEST(RegularFile, FoldersAndDevicesAreNotPlainFiles) {
  const fs::path folder = korvex_testing::scratch_folder("regular-file-kinds");
  fs::create_directories(folder / "sub");
#ifdef _WIN32
  const fs::path device = "NUL";
#else
  const fs::path device = "/dev/zero";
#endif
  // A size check alone wouldn't stop the device: /dev/zero reports a size of 0, well under the
  // limit, yet its bytes never end. The kind has to be judged as well.
  for (const fs::path& path : {folder / "sub", device}) {
    auto read = read_regular_file(path, 1 << 20);
    ASSERT_FALSE(read) << path;
    EXPECT_EQ(read.error().refusal, Refusal::not_plain) << path;
  }
}

TEST(RegularFile, LinksAreRefusedWhereverTheyLead) {
  const fs::path folder = korvex_testing::scratch_folder("regular-file-links");
  write(folder / "inside.txt", "inside");
  write(folder / "outside" / "secret.txt", "secret");
  struct Case {
    const char* name;
    fs::path target;
    bool folder;
  };
  // The dangling link tells most: a reader that looked at the target would answer Refusal::failed,
  // as for a missing file, so Refusal::link shows that the name itself is judged. The link to
  // inside.txt shows that a harmless target in the same folder makes no difference.
  const Case cases[] = {
      {"to-inside", folder / "inside.txt", false},
      {"to-outside", folder / "outside" / "secret.txt", false},
      {"to-folder", folder / "outside", true},
      {"dangling", folder / "nothing", false},
  };
  for (const Case& c : cases) {
    std::error_code error;
    // Windows keeps links to folders apart from links to files, so the kind must be given when the
    // link is made. Neither call needs the target to exist, which is how the dangling link gets
    // made.
    if (c.folder) {
      fs::create_directory_symlink(c.target, folder / c.name, error);
    } else {
      fs::create_symlink(c.target, folder / c.name, error);
    }
    if (error) GTEST_SKIP() << "this system makes no links: " << error.message();
    auto read = read_regular_file(folder / c.name, 1 << 20);
    ASSERT_FALSE(read) << c.name;
    EXPECT_EQ(read.error().refusal, Refusal::link) << c.name;
  }
}

}  // namespace
