// A hub's index.toml: what is required, what defaults, what is skipped, which
// values fail, and the layout the hub folder tool writes.
#include <gtest/gtest.h>

#include "korvex/content/hub/index.hpp"
#include "support/record_checks.hpp"

namespace {

using korvex_content::hub::HubIndex;
using korvex_content::hub::HubPackage;

// The raw string opens before a line break, so text that ends in a newline and is put ahead of it
// gets one blank line before [[package]]. The writing test compares that layout byte for byte, so
// reordering keys here breaks it, while the reading test wouldn't notice. 4294967295 is the
// largest value a u32 holds.
constexpr std::string_view ENTRY = R"(
[[package]]
id = "yard"
name = "The Yard"
version = "1.2.0"
author = "Mo"
key = "ab12"
file = "packages/yard-1.2.0.korvex"
sha256 = "00ff"
size = 4096
summary = "2 routers + 1 Experience"
description = "Two games in one yard"
added = "2026-12-01"
routers = ["yard.a", "yard.b"]
games = ["yard.exe", "shed.exe"]
steam_apps = [480, 4294967295]
)";

// The entry of ENTRY as a record.
const HubPackage FULL_ENTRY{.id = "yard",
                            .name = "The Yard",
                            .version = "1.2.0",
                            .author = "Mo",
                            .key = "ab12",
                            .file = "packages/yard-1.2.0.korvex",
                            .sha256 = "00ff",
                            .size = 4096,
                            .summary = "2 routers + 1 Experience",
                            .description = "Two games in one yard",
                            .added = "2026-12-01",
                            .routers = {"yard.a", "yard.b"},
                            .games = {"yard.exe", "shed.exe"},
                            .steam_apps = {480, 4294967295u}};

// The top-level keys have to come before ENTRY: in TOML a key after the [[package]] header belongs
// to that package, not to the index. Comparing whole records then covers the fields one by one,
// without a check for each.
TEST(HubIndexReading, EveryFieldOfAFullEntry) {
  auto index = HubIndex::from_toml("name = \"Main\"\nsequence = 7\n" + std::string(ENTRY));
  ASSERT_TRUE(index) << index.error().render();
  EXPECT_EQ(index->name, "Main");
  EXPECT_EQ(index->sequence, 7u);
  ASSERT_EQ(index->package.size(), 1u);
  EXPECT_EQ(index->package[0], FULL_ENTRY);
}

TEST(HubIndexReading, DefaultsAndFileOrder) {
  // `sequence` is the one key the index itself requires. Given as 0 it equals a default-built
  // HubIndex, so the name, the package list and the locations must default to empty.
  auto only_sequence = HubIndex::from_toml("sequence = 0");
  ASSERT_TRUE(only_sequence);
  EXPECT_EQ(*only_sequence, HubIndex{});

  // Only the required keys, written in another order, as inline tables; one id
  // twice: both entries stay, in file order.
  auto index = HubIndex::from_toml(R"(
package = [
  { size = 18446744073709551615, sha256 = "AB", file = "b.zip", key = "k", version = "2", name = "B", id = "x" },
  { id = "x", name = "A", version = "1", key = "k", file = "a.zip", sha256 = "", size = 0 },
]
sequence = 18446744073709551615
)");
  // 18446744073709551615 is 2^64 - 1 and doesn't fit a signed 64-bit integer, so a reader that
  // went through one would fail here or lose the value.
  ASSERT_TRUE(index) << index.error().render();
  EXPECT_EQ(index->sequence, UINT64_MAX);
  ASSERT_EQ(index->package.size(), 2u);
  // Version "2" stands first in the text and stays first, so the reader neither sorts nor merges
  // entries that share an id. Picking the newest is left to newest_per_id.
  EXPECT_EQ(index->package[0].version, "2");
  EXPECT_EQ(index->package[0].size, UINT64_MAX);
  EXPECT_EQ(index->package[0].sha256, "AB");  // read as written; the download check judges it
  EXPECT_EQ(index->package[1].version, "1");
  for (const HubPackage& p : index->package) {
    EXPECT_EQ(p.author, "");
    EXPECT_EQ(p.summary, "");
    EXPECT_EQ(p.description, "");
    EXPECT_EQ(p.added, "");
    EXPECT_TRUE(p.routers.empty() && p.games.empty() && p.steam_apps.empty());
  }
}

// Unknown keys stand at the top level, in a table of their own and inside a package, with values
// of several kinds: text, a mixed list, a date and nested tables. The known keys around them must
// still be read, so `sequence` comes after two unknown ones on purpose.
TEST(HubIndexReading, KeysTheRecordsDoNotNameAreSkipped) {
  auto index = HubIndex::from_toml(R"(
motto = "hello"
extra = [1, "two", { three = 3 }]
sequence = 3
[meta]
when = 2026-12-01
[[package]]
id = "x"
name = "X"
version = "1"
key = "k"
file = "x.zip"
sha256 = "s"
size = 1
colour = "red"
nested = { a = [1, 2] }
)");
  ASSERT_TRUE(index) << index.error().render();
  EXPECT_EQ(index->sequence, 3u);
  ASSERT_EQ(index->package.size(), 1u);
  EXPECT_EQ(index->package[0].id, "x");
}

TEST(HubIndexReading, FailuresNameWhatIsWrong) {
  // The text stops inside the open [[package]] table, so whatever a case appends becomes part of
  // that package.
  const std::string entry_head = "sequence = 1\n[[package]]\nid = \"x\"\nname = \"X\"\nversion = \"1\"\n";
  // Holds the required keys entry_head lacks. A case that adds both and then one more key can fail
  // on that last key alone.
  const std::string entry_tail = "key = \"k\"\nfile = \"f\"\nsha256 = \"s\"\nsize = 1\n";
  struct Case {
    std::string text;
    std::string_view message;  // the reader's message, at the end of the rendered error
  };
  // The numbers sit just outside their range: 4294967296 is 2^32, one more than a u32 holds, and
  // -1 is below any unsigned type. The case that expects `file` to be missing lacks `size` too, so
  // it also fixes which of two missing fields is named: the earlier one. A bare date isn't taken
  // for text, and neither a single string nor a plain [package] table is taken for a list.
  const Case cases[] = {
      {"name = \"Main\"\n" + std::string(ENTRY), "missing field `sequence`"},
      {entry_head + "file = \"f\"\nsha256 = \"s\"\nsize = 1\n", "missing field `key`"},
      {entry_head + "key = \"k\"\nsha256 = \"s\"\n", "missing field `file`"},
      {entry_head + entry_tail + "steam_apps = [4294967296]\n", "invalid value: integer `4294967296`, expected u32"},
      {entry_head + entry_tail + "steam_apps = [-1]\n", "invalid value: integer `-1`, expected u32"},
      {entry_head + "key = \"k\"\nfile = \"f\"\nsha256 = \"s\"\nsize = -1\n",
       "invalid value: integer `-1`, expected u64"},
      {entry_head + entry_tail + "added = 2026-12-01\n", "expected a string"},
      {entry_head + entry_tail + "routers = \"yard.a\"\n", "expected a sequence"},
      {"sequence = \"7\"", "invalid type: string \"7\", expected u64"},
      {"sequence = 1\n[package]\nid = \"x\"\n", "expected a sequence"},
      {"sequence = 1\npackage = [[\"x\", \"X\", \"1\", \"Mo\"]]\n",
       "invalid length 4, expected struct HubPackage with 14 elements"},
      {"sequence = 1\nsequence = 2\n", "duplicate key"},
      {"sequence = ", ""},
  };
  for (const Case& c : cases) {
    auto index = HubIndex::from_toml(c.text);
    ASSERT_FALSE(index) << c.text;
    const std::string rendered = index.error().render();
    // Holds for syntax errors and wrong values alike: each message is rendered with its place in
    // the text.
    EXPECT_TRUE(rendered.starts_with("TOML parse error at line ")) << rendered;
    // An empty message is found in any text, so for the cut-off "sequence = " this line passes
    // whatever the wording, and the prefix above is the real check.
    EXPECT_NE(rendered.find(c.message), std::string::npos) << c.text << "\n---\n" << rendered;
  }
}

// A package may also be a plain list, its values matched to the 14 fields in order: the eighth, 9,
// is the size and the twelfth, ["r"], the routers. The fifteenth, "dropped", has no field and is
// ignored. Reordering the fields of HubPackage would therefore change what such a list means.
TEST(HubIndexReading, ArrayFormTakesValuesByPosition) {
  auto index = HubIndex::from_toml(
      "sequence = 1\npackage = [[\"x\", \"X\", \"1\", \"\", \"k\", \"f\", \"s\", 9, \"sum\", \"d\", \"a\", "
      "[\"r\"], [], [], \"dropped\"]]\n");
  ASSERT_TRUE(index) << index.error().render();
  ASSERT_EQ(index->package.size(), 1u);
  EXPECT_EQ(index->package[0].size, 9u);
  EXPECT_EQ(index->package[0].routers, std::vector<std::string>{"r"});

  // Seven values end at `sha256`, so the eighth field, the required `size`, has nothing to take.
  // The error gives the count found, 7, beside the full 14.
  auto short_of_size =
      HubIndex::from_toml("sequence = 1\npackage = [[\"x\", \"X\", \"1\", \"\", \"k\", \"f\", \"s\"]]\n");
  ASSERT_FALSE(short_of_size);
  EXPECT_NE(short_of_size.error().render().find("invalid length 7, expected struct HubPackage with 14 elements"),
            std::string::npos);
}

TEST(HubIndexWriting, LayoutOfTheHubFolderTool) {
  // ENTRY is written as the tool writes: every key in order, lists inline.
  EXPECT_EQ((HubIndex{.name = "Main", .sequence = 7, .package = {FULL_ENTRY}}.to_toml()),
            "name = \"Main\"\nsequence = 7\n" + std::string(ENTRY));
  // Empty texts are written, empty lists left out, and so is an empty index's
  // package list.
  const HubIndex index{
      .sequence = 2,
      .package = {HubPackage{.id = "shed", .name = "Shed", .version = "1", .key = "k", .file = "f", .sha256 = "s"}}};
  // `size` is written even at 0 and the texts even when empty, while `routers`, `games` and
  // `steam_apps` leave no line. A blank line parts the top-level keys from the first [[package]].
  EXPECT_EQ(index.to_toml(),
            "name = \"\"\n"
            "sequence = 2\n"
            "\n"
            "[[package]]\n"
            "id = \"shed\"\n"
            "name = \"Shed\"\n"
            "version = \"1\"\n"
            "author = \"\"\n"
            "key = \"k\"\n"
            "file = \"f\"\n"
            "sha256 = \"s\"\n"
            "size = 0\n"
            "summary = \"\"\n"
            "description = \"\"\n"
            "added = \"\"\n");
  EXPECT_EQ(HubIndex{.name = "Korvex Hub"}.to_toml(), "name = \"Korvex Hub\"\nsequence = 0\n");
  // The addresses the index is published at follow the sequence.
  EXPECT_EQ((HubIndex{.name = "Main", .sequence = 7, .locations = {"https://a.example/index.toml"}}.to_toml()),
            "name = \"Main\"\nsequence = 7\nlocations = [\"https://a.example/index.toml\"]\n");
}

// The last index holds the hard cases: text beyond ASCII, quotes that need escaping, the largest
// size and one id twice. Its second package sets no key, file or digest; the reader requires those
// keys, so it can be read back only because the writer puts them down even when empty.
TEST(HubIndexWriting, WrittenTextReadsBackEqual) {
  const HubIndex indexes[] = {
      {},
      {.name = "Korvex Hub", .sequence = UINT64_MAX},
      {.name = "Moved", .sequence = 3, .locations = {"https://old.example/index.toml", "https://new.example/i.toml"}},
      {.name = "Caf\xC3\xA9 \"hub\"",
       .sequence = 9,
       .package = {HubPackage{.id = "x",
                              .name = "X",
                              .version = "1",
                              .key = "K",
                              .file = "https://example.org/x.korvex",
                              .sha256 = std::string(64, 'e'),
                              .size = UINT64_MAX,
                              .routers = {"x"},
                              .steam_apps = {0}},
                   HubPackage{.id = "x", .name = "X", .version = "2", .games = {"x.exe", "y.exe"}}}},
  };
  korvex_content::testing::expect_toml_reads_back(indexes);
}

}  // namespace
