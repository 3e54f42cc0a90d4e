// The model's one text-file reader: the whole file, capped at 16 MB, UTF-8
// only, every error with the path in front.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/core/files/text_file.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_core::files {
namespace {

namespace fs = std::filesystem;

TEST(ReadTextFile, WholeCappedAndUtf8) {
  const fs::path folder = korvex_testing::scratch_folder("text-file");
  // Exactly the cap, which is still accepted; the over-cap case adds a single byte, so the two pin
  // the limit from both sides.
  const std::string at_cap(MAX_TEXT_FILE_BYTES, 'a');
  struct Case {
    const char* name;
    std::string bytes;
    std::optional<std::string> error;  // without "{path}: "
  };
  // The length 11 is given because the text holds a NUL, where a plain literal would end. The last
  // case is a four-byte character without its final byte, which must be refused rather than
  // shortened.
  const Case cases[] = {
      {"empty.txt", "", std::nullopt},
      {"text.txt", std::string("caf\xC3\xA9\r\n\0nul", 11), std::nullopt},
      {"at-cap.txt", at_cap, std::nullopt},
      {"over-cap.txt", at_cap + "a", "the file is bigger than 16 MB"},
      {"latin1.txt", "caf\xE9", std::string(NOT_UTF8)},
      {"cut.txt", "\xF0\x9F\x8E", std::string(NOT_UTF8)},
  };
  for (const Case& c : cases) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the file is read. Binary mode keeps \r\n as written.
    std::ofstream(folder / c.name, std::ios::binary) << c.bytes;
    auto text = read_text_file(folder / c.name);
    if (!c.error) {
      ASSERT_TRUE(text) << c.name << ": " << text.error();
      EXPECT_EQ(*text, c.bytes) << c.name;
    } else {
      ASSERT_FALSE(text) << c.name;
      EXPECT_EQ(text.error(), (folder / c.name).string() + ": " + *c.error);
      EXPECT_EQ(read_text_file_bare(folder / c.name).error(), *c.error);
    }
  }
  // Only the path in front is compared, as the rest is left to the system's own wording.
  auto missing = read_text_file(folder / "missing.txt");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with((folder / "missing.txt").string() + ": ")) << missing.error();
  EXPECT_EQ(content_error(folder / "x.toml", "TOML parse error"), (folder / "x.toml").string() + ":\nTOML parse error");
}

}  // namespace
}  // namespace korvex_core::files
