// releases.toml: the record rules (required keys in order, unknown keys, u64
// sizes, texts only strings, keys taken in byte order) and the written layout
// that reads back the same.
#include <gtest/gtest.h>

#include "korvex/content/publish/releases.hpp"
#include "korvex/records/record/error.hpp"

namespace {

namespace publish = korvex_content::publish;

// Feeds texts to parse_releases and checks the record or the error message, then writes records
// with releases_text and parses them again. The text above holds the four required keys without a
// table header, so a test puts [[release]] before it and may add optional keys after it. The
// failure table also fixes which error is told when a text has more than one.
const std::string ENTRY = "version = \"1\"\nfile = \"f\"\nsha256 = \"s\"\nsize = 3\n";

TEST(Releases, ReadsAndWritesBack) {
  auto only = publish::parse_releases("sequence = 7\n");
  ASSERT_TRUE(only) << only.error().render();
  EXPECT_EQ(only->sequence, 7u);
  EXPECT_TRUE(only->release.empty());
  // An empty list is written as an inline array, while entries become [[release]] tables.
  EXPECT_EQ(publish::releases_text(*only), "sequence = 7\nrelease = []\n");

  // Three entries: required keys only, both optional keys set, and empty texts with the largest
  // u64 as size.
  auto two = publish::parse_releases("sequence = 2\n[[release]]\n" + ENTRY + "[[release]]\n" + ENTRY +
                                     "notes = 'a \"b\"\\n'\nsetup = \"Korvex-Setup-1.exe\"\n"
                                     "[[release]]\nversion = \"\"\nfile = \"\"\nsha256 = \"\"\n"
                                     "size = 18446744073709551615\n");
  ASSERT_TRUE(two) << two.error().render();
  ASSERT_EQ(two->release.size(), 3u);
  EXPECT_EQ(two->release[0].notes, "");
  EXPECT_EQ(two->release[0].setup, "");
  // The notes stand in a TOML literal string, so the backslash and the n stay two characters and
  // don't become a line break.
  EXPECT_EQ(two->release[1].notes, "a \"b\"\\n");
  EXPECT_EQ(two->release[2].size, 18446744073709551615u);
  const std::string text = publish::releases_text(*two);
  // An empty `notes` is written out, but an empty `setup` is left out: the blank line and the next
  // header follow `notes` directly.
  EXPECT_TRUE(
      text.starts_with("sequence = 2\n\n[[release]]\nversion = \"1\"\nfile = \"f\"\nsha256 = \"s\"\nsize = 3\n"
                       "notes = \"\"\n\n[[release]]\n"))
      << text;
  EXPECT_NE(text.find("setup = \"Korvex-Setup-1.exe\"\n"), std::string::npos);
  EXPECT_NE(text.find("size = 18446744073709551615\nnotes = \"\"\n"), std::string::npos);
  auto again = publish::parse_releases(text);
  ASSERT_TRUE(again);
  // Compares whole records, so the quotes and the backslash in the notes must survive writing
  // without the test fixing how they are escaped.
  EXPECT_EQ(*again, *two);
}

TEST(Releases, RefusesWhatIsntAFeed) {
  struct Case {
    std::string text;
    // Empty where only the failure matters and the wording isn't checked.
    std::string message;
  };
  // Order decides between two errors. With size = -1 beside an unknown key, `zone` sorts after
  // `size`, so the bad size is told; `date` sorts before it, so the unknown key is. A fault inside
  // an entry is told before a missing `sequence`, as the third row shows. 18446744073709551616 is
  // one more than a u64 holds.
  const Case cases[] = {
      {"[[release]]\n" + ENTRY, "missing field `sequence`"},
      {"sequence = 1\n[[release]]\nversion = \"1\"\nsha256 = \"s\"\n", "missing field `file`"},
      {"[[release]]\n" + ENTRY + "[[release]]\nversion = \"1\"\nfile = \"f\"\nsha256 = \"s\"\n",
       "missing field `size`"},
      {"sequence = 1\n[[release]]\n" + ENTRY + "zone = 1\n",
       "unknown field `zone`, expected one of `version`, "
       "`file`, `sha256`, `size`, `notes`, `setup`"},
      {"sequence = 1\n[[release]]\nversion = \"1\"\nfile = \"f\"\nsha256 = \"s\"\nsize = -1\nzone = 1\n",
       "invalid value: integer `-1`, expected u64"},
      {"sequence = 1\n[[release]]\nversion = \"1\"\nfile = \"f\"\nsha256 = \"s\"\nsize = -1\ndate = 1\n",
       "unknown field `date`, expected one of `version`, `file`, `sha256`, `size`, `notes`, `setup`"},
      {"sequence = 1\nextra = 1\n", "unknown field `extra`, expected `sequence` or `release`"},
      {"sequence = 1\n[[release]]\nversion = \"1\"\nfile = \"f\"\nsha256 = \"s\"\nsize = \"12\"\n",
       "invalid type: string \"12\", expected u64"},
      {"sequence = 1\n[[release]]\nversion = \"1\"\nfile = \"f\"\nsha256 = \"s\"\nsize = 1.5\n",
       "invalid type: floating point `1.5`, expected u64"},
      {"sequence = 1\n[[release]]\nversion = 1\nfile = \"f\"\nsha256 = \"s\"\nsize = 1\n",
       "invalid type: integer `1`, expected a string"},
      {"sequence = 18446744073709551616\n", ""},
      {"sequence = 1\nsequence = 2\n", ""},
  };
  for (const Case& c : cases) {
    auto read = publish::parse_releases(c.text);
    // Stops the test here, since error() below may only be asked of a failed reading.
    ASSERT_FALSE(read) << c.text;
    if (!c.message.empty()) {
      EXPECT_EQ(read.error().message, c.message) << c.text;
    }
  }
}

}  // namespace
