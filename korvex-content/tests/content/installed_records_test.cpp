// installed.toml: what reads, what makes the whole file fail, and the writer's
// layout (nine keys in order, `files` always a table, `pinned` only when true).
#include <gtest/gtest.h>

#include "korvex/content/content/installed.hpp"
#include "support/record_checks.hpp"

namespace {

using korvex_content::content::Installed;
using korvex_content::content::Record;
using korvex_content::testing::Failure;

// Only the round-trip test uses this full-length digest. The other tests store values as short as
// "sha256:b" or even an empty string, so reading is expected to take the value as plain text.
const std::string DIGEST = "sha256:" + std::string(64, 'a');

TEST(InstalledToml, ReadsEntriesWithTheirDefaults) {
  // No bytes, an explicit empty array and a lone comment all count as a record with no packages,
  // so an empty list is a successful read and not an error.
  for (std::string_view empty : {"", "package = []\n", "# nothing installed\n"}) {
    auto read = Record::from_toml(empty);
    ASSERT_TRUE(read) << read.error().render();
    EXPECT_TRUE(read->package.empty());
  }

  // The second entry shuffles the keys and mixes both quote styles: single quotes keep a backslash
  // as it stands, double quotes need it doubled, and both must come out as the same kind of path.
  // It also repeats the id "yard", and both entries are kept, so reading doesn't merge or refuse
  // duplicates.
  auto read = Record::from_toml(R"(
[[package]]
id = "yard"
name = "The Yard"
version = "1.2.0"
items = ["router:yard"]

[[package]]
pinned = true
items = []
version = "2"
name = "Shed"
id = "yard"
needs = ["router:yard", "addon:light"]
author = "Mo"
from = 'C:\Users\mo\shed.korvex'
[package.files]
'C:\Games\Shed\b.lua' = "sha256:b"
"C:\\Games\\Shed\\a b.lua" = "sha256:a"
)");
  ASSERT_TRUE(read) << read.error().render();
  ASSERT_EQ(read->package.size(), 2u);
  // The fields not named here (author, from, needs, files, pinned) hold the defaults of Installed,
  // so this comparison also checks what the reader puts in for absent keys.
  EXPECT_EQ(read->package[0],
            (Installed{.id = "yard", .name = "The Yard", .version = "1.2.0", .items = {"router:yard"}}));
  const Installed second{.id = "yard",
                         .name = "Shed",
                         .version = "2",
                         .author = "Mo",
                         .from = "C:\\Users\\mo\\shed.korvex",
                         .items = {},
                         .needs = {"router:yard", "addon:light"},
                         .files = {{"C:\\Games\\Shed\\a b.lua", "sha256:a"}, {"C:\\Games\\Shed\\b.lua", "sha256:b"}},
                         .pinned = true};
  EXPECT_EQ(read->package[1], second);
  // The map is ordered by its keys' bytes, whatever the file's order.
  EXPECT_EQ(read->package[1].files.begin()->first, "C:\\Games\\Shed\\a b.lua");
}

TEST(InstalledToml, UnknownKeysArePassedOverAndNotWrittenAgain) {
  // The unknown parts stand at the top level, inside an entry, in a table below an entry and in a
  // table of their own after it. Their values nest arrays, inline tables and a date, so the reader
  // has to step over each without losing its place in the known keys.
  auto read = Record::from_toml(R"(
format = 3
extra = [1, { deep = [[2, 3], { x = 1979-05-27 }] }]
[[package]]
id = "y"
name = "Y"
version = "1"
items = ["router:y"]
colour = "red"
later = { nested = { more = [true] } }
[package.unknown_table]
a = 1
[meta]
who = "me"
)");
  ASSERT_TRUE(read) << read.error().render();
  ASSERT_EQ(read->package.size(), 1u);
  EXPECT_EQ(read->package[0], (Installed{.id = "y", .name = "Y", .version = "1", .items = {"router:y"}}));
  const std::string written = read->to_toml();
  for (std::string_view dropped : {"format", "extra", "colour", "later", "unknown_table", "meta"}) {
    EXPECT_EQ(written.find(dropped), std::string::npos) << written;
  }
}

// One bad entry makes the whole file fail to read: its reader then counts the
// file as empty.
TEST(InstalledToml, OneBadEntryFailsTheWholeFile) {
  const std::string good = "[[package]]\nid = \"a\"\nname = \"A\"\nversion = \"1\"\nitems = []\n";
  // Each case gives the text, the message, the path of keys and the position. A missing field is
  // placed at the header of its entry, a wrong type at the value itself: in `pinned = "yes"` the
  // value starts at column 10. In the last case three values are given; author and from may be
  // absent, so the first one truly missed is items, at index 5 counting from zero, and that index
  // is the length in the message.
  const Failure cases[] = {
      {good + "[[package]]\nid = \"b\"\nname = \"B\"\nversion = \"1\"\n",
       "missing field `items`",
       {"package"},
       "TOML parse error at line 6, column 1"},
      {good + "[[package]]\nid = \"b\"\nname = \"B\"\nversion = \"1\"\nitems = []\n[package.files]\n'C:\\x' = 5\n",
       "invalid type: integer `5`, expected a string",
       {"package", "files", "C:\\x"},
       "TOML parse error at line 12, column 10"},
      {"[[package]]\nname = \"B\"\nversion = 1\n",
       "invalid type: integer `1`, expected a string",
       {"package", "version"},
       "TOML parse error at line 3, column 11"},
      {"[[package]]\nversion = \"1\"\n", "missing field `id`", {"package"}, "TOML parse error at line 1, column 1"},
      {good + "pinned = \"yes\"\n",
       "invalid type: string \"yes\", expected a boolean",
       {"package", "pinned"},
       "TOML parse error at line 6, column 10"},
      {good + "needs = \"router:x\"\n",
       "invalid type: string \"router:x\", expected a sequence",
       {"package", "needs"},
       "TOML parse error at line 6, column 9"},
      {"package = \"yard\"\n",
       "invalid type: string \"yard\", expected a sequence",
       {"package"},
       "TOML parse error at line 1, column 11"},
      {"[package]\nid = \"a\"\n",
       "invalid type: map, expected a sequence",
       {"package"},
       "TOML parse error at line 1, column 1"},
      {"package = [\"router:a\"]\n",
       "invalid type: string \"router:a\", expected struct Installed",
       {"package"},
       "TOML parse error at line 1, column 12"},
      {"package = [[\"a\", \"A\", \"1\"]]\n",
       "invalid length 5, expected struct Installed with 9 elements",
       {"package"},
       "TOML parse error at line 1, column 12"},
  };
  korvex_content::testing::expect_failures([](std::string_view text) { return Record::from_toml(text); }, cases);
}

TEST(InstalledToml, ArrayFormTakesTheKeysInOrder) {
  // The six values fill id, name, version, author, from and items. The array may stop there
  // because needs, files and pinned have defaults; the empty fifth string equals the default of
  // from.
  auto read = Record::from_toml("package = [[\"a\", \"A\", \"1\", \"Mo\", \"\", [\"router:a\"]]]\n");
  ASSERT_TRUE(read) << read.error().render();
  ASSERT_EQ(read->package.size(), 1u);
  EXPECT_EQ(read->package[0],
            (Installed{.id = "a", .name = "A", .version = "1", .author = "Mo", .items = {"router:a"}}));
}

TEST(InstalledToml, WriterLayout) {
  // An empty record still writes a line instead of an empty file, and that line is one of the
  // empty forms the first test reads.
  EXPECT_EQ(Record{}.to_toml(), "package = []\n");

  const Record record{{
      Installed{.id = "yard",
                .name = "The Yard",
                .version = "1.2.0",
                .author = "Mo",
                .from = "C:\\Users\\mo\\yard.korvex",
                .items = {"router:yard", "scenario:yard"},
                .needs = {"router:shed"},
                .files = {{"C:\\Games\\a b\\x.lua", "sha256:x"}},
                .pinned = true},
      Installed{.id = "shed", .name = "Shed", .version = "1"},
  }};
  // The `pinned` line has to come before `[package.files]`: in TOML a key after a table header
  // belongs to that table, so later on it would read as one of the files. The second entry shows
  // the other side, with empty strings and lists written out, the files header kept without rows
  // and no `pinned` line at all. Each backslash of a path is doubled by the writer and again by
  // the C++ literal, hence four here.
  EXPECT_EQ(record.to_toml(),
            "[[package]]\n"
            "id = \"yard\"\n"
            "name = \"The Yard\"\n"
            "version = \"1.2.0\"\n"
            "author = \"Mo\"\n"
            "from = \"C:\\\\Users\\\\mo\\\\yard.korvex\"\n"
            "items = [\"router:yard\", \"scenario:yard\"]\n"
            "needs = [\"router:shed\"]\n"
            "pinned = true\n"
            "\n"
            "[package.files]\n"
            "\"C:\\\\Games\\\\a b\\\\x.lua\" = \"sha256:x\"\n"
            "\n"
            "[[package]]\n"
            "id = \"shed\"\n"
            "name = \"Shed\"\n"
            "version = \"1\"\n"
            "author = \"\"\n"
            "from = \"\"\n"
            "items = []\n"
            "needs = []\n"
            "\n"
            "[package.files]\n");
}

TEST(InstalledToml, WrittenTextReadsBackEqual) {
  // The values are picked to strain quoting: inner quotes, UTF-8 bytes, a path starting with two
  // backslashes, an empty key, and a key holding `=`, a dot, a space and brackets, which would
  // change the meaning of the line if written bare. The last entry repeats an id and has an empty
  // digest, and both must survive the trip.
  const Record records[] = {
      {},
      {{Installed{.id = "a", .name = "A", .version = "1"}}},
      {{Installed{.id = "yard",
                  .name = "Caf\xC3\xA9 \"quoted\"",
                  .version = "1.0.0-rc.1",
                  .author = "M\xC3\xB6",
                  .from = "\\\\server\\share\\yard.korvex",
                  .items = {"router:yard", "device:a:b"},
                  .needs = {"addon:x"},
                  .files = {{"C:\\Games\\Yard\\r\xC3\xA9.toml", DIGEST}, {"", DIGEST}, {"a=b.c [d]", DIGEST}},
                  .pinned = true},
        Installed{.id = "yard", .name = "again", .version = "2", .files = {{"x", ""}}}}},
  };
  korvex_content::testing::expect_toml_reads_back(records);
}

}  // namespace
