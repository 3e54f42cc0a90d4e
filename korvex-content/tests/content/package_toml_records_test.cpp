// package.toml: what reads, what fails with which message and where, and the
// writer's layout.
#include <gtest/gtest.h>

#include "korvex/content/content/package_toml.hpp"
#include "support/record_checks.hpp"

namespace {

using korvex_content::content::PackageInfo;
using korvex_content::content::PackageToml;
using korvex_content::testing::Failure;

// The keys stand in the same order as the elements of the array form. A key added to the record
// changes this text and the "6 elements" in the failures below.
constexpr std::string_view EXPECTED_INFO_KEYS =
    "expected one of `id`, `name`, `version`, `author`, `description`, `requires`";

TEST(PackageToml, ReadsEveryKeyAndDefaultsTheOptionalOnes) {
  // The keys come in reverse, since their order in a table doesn't matter. TOML drops the line
  // break right after the opening `"""`, so the description starts with "Two", and single quotes
  // marks inside it need no escape.
  auto full = PackageToml::from_toml(R"(# made by hand
[package]
requires = ["yard.a", "shed"]
description = """
Two games
in one "yard"."""
author = "Mo"
version = "1.2.0"
name = "The Yard"
id = "Yard"
)");
  ASSERT_TRUE(full) << full.error().render();
  // The key `requires` is read into requires_routers, as `requires` itself is a keyword in C++20
  // and can't name a field.
  EXPECT_EQ(full->package, (PackageInfo{.id = "Yard",  // read as written; the package check refuses capitals
                                        .name = "The Yard",
                                        .version = "1.2.0",
                                        .author = "Mo",
                                        .description = "Two games\nin one \"yard\".",
                                        .requires_routers = {"yard.a", "shed"}}));

  // Empty optional values read the same as absent ones, and an inline table
  // the same as a section.
  auto empty = PackageToml::from_toml(
      "package = { id = \"y\", name = \"Y\", version = \"\", author = \"\", description = \"\", requires = [] }");
  ASSERT_TRUE(empty) << empty.error().render();
  // The version is empty but present: it is a required key, and leaving it out fails even though
  // an empty text is accepted.
  auto absent = PackageToml::from_toml("[package]\nid = \"y\"\nname = \"Y\"\nversion = \"\"\n");
  ASSERT_TRUE(absent) << absent.error().render();
  EXPECT_EQ(*empty, *absent);
  // The expected record doesn't set the version, because its default equals the empty text that
  // was read.
  EXPECT_EQ(absent->package, (PackageInfo{.id = "y", .name = "Y"}));
}

TEST(PackageToml, FailuresNameTheirKeyAndPlace) {
  // Each case gives the text, the message, the path of keys down to the fault and the place. Lines
  // and columns count from 1: in `requires = ["a", 5]` the 5 is the 18th character. A missing key
  // is reported at the start of its table, and when several are missing the first in the record's
  // order is named (`id` before `version`). An unknown key is met earlier than that: the text with
  // `Name` also lacks a version, but only `Name` is reported. The path of an unknown key ends at
  // the table that holds it.
  const Failure cases[] = {
      {"", "missing field `package`", {}, "TOML parse error at line 1, column 1"},
      {"# nothing\n", "missing field `package`", {}, "TOML parse error at line 1, column 1"},
      {"[package]\nid = \"y\"\nname = \"Y\"\n",
       "missing field `version`",
       {"package"},
       "TOML parse error at line 1, column 1"},
      {"[package]\nname = \"Y\"\n", "missing field `id`", {"package"}, "TOML parse error at line 1, column 1"},
      {"[package]\nid = \"y\"\nname = \"Y\"\nversion = \"1\"\nlicense = \"MIT\"\n",
       "unknown field `license`, " + std::string(EXPECTED_INFO_KEYS),
       {"package"},
       "TOML parse error at line 5, column 1"},
      {"[package]\nid = \"y\"\nname = \"Y\"\nversion = \"1\"\n[routers]\n",
       "unknown field `routers`, expected `package`",
       {},
       "TOML parse error at line 5, column 2"},
      {"[package]\nid = \"y\"\nName = \"Y\"\n",
       "unknown field `Name`, " + std::string(EXPECTED_INFO_KEYS),
       {"package"},
       "TOML parse error at line 3, column 1"},
      {"[package]\nid = \"y\"\nname = \"Y\"\nversion = \"1\"\nrequires = [\"a\", 5]\n",
       "invalid type: integer `5`, expected a string",
       {"package", "requires"},
       "TOML parse error at line 5, column 18"},
      // A wrong type is met before the missing keys are looked for.
      {"[package]\nid = 5\n",
       "invalid type: integer `5`, expected a string",
       {"package", "id"},
       "TOML parse error at line 2, column 6"},
      {"package = \"yard\"\n",
       "invalid type: string \"yard\", expected struct PackageInfo",
       {"package"},
       "TOML parse error at line 1, column 11"},
      {"package = true\n",
       "invalid type: boolean `true`, expected struct PackageInfo",
       {"package"},
       "TOML parse error at line 1, column 11"},
      {"package = [\"y\", \"Y\"]\n",
       "invalid length 2, expected struct PackageInfo with 6 elements",
       {"package"},
       "TOML parse error at line 1, column 11"},
      {"[package]\nid = \"a\"\nid = \"b\"\n", "duplicate key", {}, "TOML parse error at line 3, column 1"},
  };
  korvex_content::testing::expect_failures([](std::string_view text) { return PackageToml::from_toml(text); }, cases);
  // A date-time where the table belongs is refused too.
  EXPECT_FALSE(PackageToml::from_toml("package = 2026-12-01T10:00:00Z\n"));
}

TEST(PackageToml, ArrayFormTakesTheKeysInOrder) {
  // Four of the six elements are enough: id, name and version are required, and the two left off
  // at the end, description and requires, take their defaults. The array of two among the failures
  // above is refused because it stops before the version.
  auto read = PackageToml::from_toml("package = [\"y\", \"Y\", \"1\", \"Mo\"]\n");
  ASSERT_TRUE(read) << read.error().render();
  EXPECT_EQ(read->package, (PackageInfo{.id = "y", .name = "Y", .version = "1", .author = "Mo"}));
}

TEST(PackageToml, WriterLeavesOutWhatIsEmpty) {
  const PackageToml full{{.id = "yard",
                          .name = "The Yard",
                          .version = "1.2.0",
                          .author = "Mo",
                          .description = "Two games\nin one \"yard\".",
                          .requires_routers = {"yard.a", "shed"}}};
  // Keys are written in the record's order, whatever order they were read in. The description goes
  // on one line with its line break and quotes escaped, so a text read from a `"""` block doesn't
  // keep that form.
  EXPECT_EQ(full.to_toml(),
            "[package]\n"
            "id = \"yard\"\n"
            "name = \"The Yard\"\n"
            "version = \"1.2.0\"\n"
            "author = \"Mo\"\n"
            "description = \"Two games\\nin one \\\"yard\\\".\"\n"
            "requires = [\"yard.a\", \"shed\"]\n");
  // The three required keys are written even when empty, because from_toml refuses a table without
  // them; the optional ones can go, since absent and empty read the same.
  const PackageToml bare{{.id = "", .name = "", .version = ""}};
  EXPECT_EQ(bare.to_toml(), "[package]\nid = \"\"\nname = \"\"\nversion = \"\"\n");
}

TEST(PackageToml, WrittenTextReadsBackEqual) {
  // The texts hold what the writer has to escape or pass through: a backslash, a tab, CR LF beside
  // a bare LF, both kinds of quotes, a backslash right before the closing quote, and UTF-8. The
  // empty string in the list must survive as an element, although an empty list is left out. The
  // last record has a description but no author, so a skipped key in between mustn't shift the
  // others.
  const PackageToml records[] = {
      {{.id = "yard", .name = "The Yard", .version = "1.2.0"}},
      {{.id = "a-b_c",
        .name = "Caf\xC3\xA9 \\ \t tab",
        .version = "2.0.0-beta+7",
        .author = "M\xC3\xB6",
        .description = "line one\r\nline two\n\n\"quoted\" 'single' \\",
        .requires_routers = {"r1", ""}}},
      {{.id = "x", .name = "X", .version = "1", .description = "only a description"}},
  };
  korvex_content::testing::expect_toml_reads_back(records);
}

}  // namespace
