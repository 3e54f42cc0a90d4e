// Every reader of a whole file reads only a plain file: a pipe, a device or a
// socket is refused at once, in the same words, whether opening it would wait
// (a pipe nobody writes to), its read would wait for good (a pipe another
// program holds open) or never end (a device), or opening it fails (a socket,
// a device no driver serves, which stands in for a device a container denies)
// or is refused (a device Windows opens in every folder). Each reader runs
// with a deadline that turns a read that waits into a failure, not a hang.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/file_pieces.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"

namespace korvex_platform::files {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t CAP = std::uint64_t{1} << 20;

// A reader: its error for the file at `path`, or none when it read bytes.
struct Reader {
  const char* name;
  bool confined;  // reads a name of a folder it opened (never a path of a device's namespace)
  std::function<std::optional<std::string>(const fs::path&)> read;
  // The error it gives for what isn't a plain file.
  std::function<std::string(const fs::path&)> refusal;
};

template <class T>
std::optional<std::string> error_of(const korvex::Result<T, std::string>& read) {
  if (read) return std::nullopt;
  return read.error();
}

std::string bare(const fs::path&) { return std::string(NOT_PLAIN_FILE); }
std::string with_path(const fs::path& path) { return path_error(path, NOT_PLAIN_FILE); }

const std::vector<Reader>& readers() {
  static const std::vector<Reader> all = {
      {"read_whole", false, [](const fs::path& p) { return error_of(read_whole(p)); }, bare},
      {"read_text", false, [](const fs::path& p) { return error_of(read_text(p)); }, bare},
      {"read_at_most", false, [](const fs::path& p) { return error_of(read_at_most(p, CAP)); }, bare},
      {"read_text_file", false, [](const fs::path& p) { return error_of(read_text_file(p)); }, with_path},
      {"read_file_capped", false, [](const fs::path& p) { return error_of(read_file_capped(p, CAP, "the list")); },
       [](const fs::path&) { return named_error("the list", NOT_PLAIN_FILE); }},
      {"read_pieces", false,
       [](const fs::path& p) -> std::optional<std::string> {
         std::vector<char> buffer(4096);
         return error_of(read_pieces(p, buffer, [](std::string_view) {}));
       },
       [](const fs::path&) { return std::string(NOT_A_REGULAR_FILE); }},
      {"read_kept_text", true, [](const fs::path& p) { return error_of(read_kept_text(p, CAP)); }, with_path},
      {"read_regular_file", true,
       [](const fs::path& p) -> std::optional<std::string> {
         auto read = read_regular_file(p, CAP);
         if (read) return std::nullopt;
         return regular_file_failure_text(read.error(), CAP);
       },
       bare},
      {"ConfinedFolder::copy_new", true,
       [](const fs::path& p) -> std::optional<std::string> {
         auto folder = ConfinedFolder::open_root(p.parent_path());
         if (!folder) return confined_error_text(folder.error());
         std::vector<char> buffer(4096);
         auto copied = folder->copy_new("copied", *folder, p.filename(), buffer, Flush::no);
         if (copied) return std::nullopt;
         if (copied.error().kind == ConfinedError::Kind::not_file) return std::string(NOT_PLAIN_FILE);
         return confined_error_text(copied.error());
       },
       bare},
  };
  return all;
}

// Each kind of thing that isn't a plain file, planted afresh for each reader:
// every reader must refuse it in its own words without waiting, and copy
// nothing. A copy of the null device's node opens and reads as empty; a
// device no driver serves and a socket can't be opened at all, as a device a
// container denies can't; a pipe held open would make a read wait for bytes
// that never come, one nobody opens an open that waits for a writer.
TEST(PlainRead, APipeADeviceOrASocketIsRefusedAtOnceAndAlike) {
  std::string unmade;
  for (const korvex_testing::Special kind : korvex_testing::EVERY_SPECIAL) {
    const std::string what(korvex_testing::special_name(kind));
    for (const Reader& reader : readers()) {
      const fs::path folder = korvex_testing::scratch_folder(std::string("plain-read-") + reader.name);
      const fs::path path = folder / "record.toml";
      auto planted = korvex_testing::plant(kind, path);
      if (!planted) {
        unmade += "\n" + planted.error();
        break;
      }
      std::optional<std::string> error;
      EXPECT_TRUE(planted->returns_unaided([&] { error = reader.read(path); })) << reader.name << " waited on " << what;
      ASSERT_TRUE(error.has_value()) << reader.name << " read " << what;
      EXPECT_EQ(*error, reader.refusal(path)) << reader.name << ": " << what;
      EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "copied"))) << reader.name << ": " << what;
    }
  }
  if (!unmade.empty()) GTEST_SKIP() << "not made here:" << unmade;
}

#ifdef _WIN32
// Windows opens these names as devices in every folder; COM1 and a pipe's
// name may not open at all (no such port or pipe), and are refused before
// any open all the same.
TEST(PlainRead, NamesWindowsOpensAsDevicesAreRefusedBeforeTheyAreOpened) {
  const fs::path folder = korvex_testing::scratch_folder("plain-read-devices");
  const std::pair<fs::path, bool> cases[] = {
      {folder / "NUL", true},        {folder / "con.txt", true},
      {folder / "COM1", true},       {fs::path("\\\\.\\pipe\\korvex-none"), false},
      {fs::path("//./COM7"), false},
  };
  for (const auto& [path, in_a_folder] : cases) {
    for (const Reader& reader : readers()) {
      if (reader.confined && !in_a_folder) continue;
      const auto error = reader.read(path);
      ASSERT_TRUE(error.has_value()) << reader.name << " read " << path;
      EXPECT_EQ(*error, reader.refusal(path)) << reader.name << ": " << path;
    }
  }
}
#endif

TEST(PlainRead, APlainFileAndALinkToOneStillRead) {
  // The checks keep every plain file: reached by a path through a link, a
  // reader that follows links reads it.
  const fs::path folder = korvex_testing::scratch_folder("plain-read-plain");
  ASSERT_TRUE(write_whole(folder / "record.toml", "a = 1\n"));
  for (const Reader& reader : readers()) {
    EXPECT_EQ(reader.read(folder / "record.toml"), std::nullopt) << reader.name;
    std::error_code ignored;
    fs::remove(folder / "copied", ignored);
  }
  std::error_code error;
  fs::create_symlink(folder / "record.toml", folder / "link.toml", error);
  if (error) GTEST_SKIP() << "this system makes no links: " << error.message();
  EXPECT_EQ(*read_text_file(folder / "link.toml"), "a = 1\n");
}

}  // namespace
}  // namespace korvex_platform::files
