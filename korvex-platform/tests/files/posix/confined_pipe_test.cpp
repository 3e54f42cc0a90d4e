// A pipe that another process holds open for writing, where a confined folder
// expects a file to read, copy or lock: opening it doesn't wait (a writer is
// there), so only judging what was opened before reading keeps each call from
// waiting on it for good. Each is refused at once as no plain file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/testing/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

TEST(ConfinedPipe, APipeAWriterHoldsOpenIsRefusedWithoutReading) {
  const fs::path root = korvex_testing::scratch_folder("confined-pipe");
  const fs::path pipe = root / "journal.toml";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  // The writer's end, held open and never written to or closed while the
  // calls run: a read that began would wait for it for good.
  const int writer = ::open(pipe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  auto folder = files::ConfinedFolder::open_root(root);
  ASSERT_TRUE(folder);
  std::vector<char> buffer(16);
  const auto done = [](auto result) -> files::Confined<void> {
    if (!result) return korvex::Err{result.error()};
    return korvex::ok();
  };
  const std::pair<const char*, std::function<files::Confined<void>()>> calls[] = {
      {"read", [&] { return done(folder->read("journal.toml", 100)); }},
      {"read_pieces", [&] { return folder->read_pieces("journal.toml", buffer, [](std::string_view) {}); }},
      {"copy_new", [&] { return done(folder->copy_new("copy", *folder, "journal.toml", buffer, files::Flush::no)); }},
      {"name_count", [&] { return done(folder->name_count("journal.toml")); }},
      {"try_lock", [&] { return done(folder->try_lock("journal.toml")); }},
      {"take_lock", [&] { return done(folder->take_lock("journal.toml", files::LockMode::shared)); }},
  };
  for (const auto& [what, call] : calls) {
    auto result = call();
    ASSERT_FALSE(result) << what;
    EXPECT_EQ(result.error().kind, files::ConfinedError::Kind::not_file) << what << ": " << result.error().text;
  }
  struct stat info {};
  ASSERT_EQ(::lstat(pipe.c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "it is still the pipe";
  EXPECT_NE(::lstat((root / "copy").c_str(), &info), 0) << "a refused copy leaves nothing";
  ::close(writer);
}

}  // namespace
