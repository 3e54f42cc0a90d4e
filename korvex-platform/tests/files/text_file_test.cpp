// The program's one text-file reader: the whole file, capped at 16 MB, UTF-8
// only, every error with the path in front.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/platform/files/text_file.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_platform::files {
namespace {

namespace fs = std::filesystem;

TEST(ReadTextFile, WholeCappedAndUtf8) {
  const fs::path folder = korvex_testing::scratch_folder("text-file");
  // Exactly the cap, which must still be read; the over-cap case adds a single byte to it.
  const std::string at_cap(MAX_TEXT_FILE_BYTES, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;  // without "{path}: "
  };
  // The length 11 is given because the text holds a zero byte: without it the string would end
  // after the 7 bytes before the zero. E9 alone opens a three-byte UTF-8 sequence that never
  // continues, and F0 9F 8E is a four-byte sequence cut after its third byte, so both must fail as
  // not UTF-8.
  const Case cases[] = {
      {"empty.txt", "", std::nullopt},
      {"text.txt", std::string("caf\xC3\xA9\r\n\0nul", 11), std::nullopt},
      {"at-cap.txt", at_cap, std::nullopt},
      {"over-cap.txt", at_cap + "a", "the file is bigger than 16 MB"},
      {"latin1.txt", "caf\xE9", std::string(NOT_UTF8)},
      {"cut.txt", "\xF0\x9F\x8E", std::string(NOT_UTF8)},
  };
  for (const Case& c : cases) {
    // In text mode Windows would write the \n of text.txt as \r\n, and the comparison below would
    // no longer test what the reader does with line ends.
    std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    auto text = read_text_file(folder / c.name);
    if (!c.error) {
      ASSERT_TRUE(text) << c.name << ": " << text.error();
      // Line ends and the zero byte come back unchanged, not normalised or cut.
      EXPECT_EQ(*text, c.bytes) << c.name;
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error(), (folder / c.name).string() + ": " + *c.error);
      // The bare reader gives the same error without the path, for callers that put their own name
      // in front.
      EXPECT_EQ(read_text_file_bare(folder / c.name).error(), *c.error);
    }
  }
  auto missing = read_text_file(folder / "missing.txt");
  ASSERT_FALSE(missing);
  // Only the start is compared, as the rest is the system's own wording.
  EXPECT_TRUE(missing.error().starts_with((folder / "missing.txt").string() + ": ")) << missing.error();
  // An error about the content starts on a line of its own after the path, where a read error
  // follows on the same line.
  EXPECT_EQ(content_error(folder / "x.toml", "TOML parse error"), (folder / "x.toml").string() + ":\nTOML parse error");
}

TEST(ReadFileCapped, ExactlyTheLimitIsReadAndOneByteMoreRefusedUnderTheGivenName) {
  const fs::path folder = korvex_testing::scratch_folder("file-capped");
  constexpr std::uint64_t MIB = 1 << 20;
  struct Case {
    const char* file;
    std::size_t size;
    std::uint64_t limit;
    std::optional<std::string> error;
  };
  // The size in the message comes from the limit, not from the file: 2 * MIB + MIB / 2 is 2621440
  // bytes, 2.5 MiB, told as 2 MB although the file holds 3 MiB. A limit of 10 bytes is told as 0
  // MB.
  const Case cases[] = {
      {"empty.lst", 0, MIB, std::nullopt},
      {"at-limit.lst", MIB, MIB, std::nullopt},
      {"over-limit.lst", MIB + 1, MIB, "mods.lst is bigger than 1 MB"},
      // The limit in whole MiB, rounded down.
      {"over-odd-limit.lst", 3 * MIB, 2 * MIB + MIB / 2, "mods.lst is bigger than 2 MB"},
      {"under-a-mib.lst", 11, 10, "mods.lst is bigger than 0 MB"},
  };
  for (const Case& c : cases) {
    const std::string bytes(c.size, 'x');
    std::ofstream(folder / c.file, std::ios::binary) << bytes;
    auto read = read_file_capped(folder / c.file, c.limit, "mods.lst");
    if (!c.error) {
      ASSERT_TRUE(read) << c.file << ": " << read.error();
      EXPECT_EQ(*read, bytes) << c.file;
    } else {
      ASSERT_FALSE(read) << c.file;
      EXPECT_EQ(read.error(), *c.error) << c.file;
    }
  }
  auto missing = read_file_capped(folder / "missing.lst", MIB, "mods.lst");
  ASSERT_FALSE(missing);
  // The given name stands in for the path here too, so the folder doesn't appear in the error.
  EXPECT_EQ(missing.error(), "mods.lst: " + korvex_platform::files::os_error_text(2));
}

}  // namespace
}  // namespace korvex_platform::files
