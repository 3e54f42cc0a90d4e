// signature.toml: the top passes over what it doesn't know, the `signature`
// table refuses it; the four texts are taken unchanged.
#include <gtest/gtest.h>

#include "korvex/content/publish/signature_toml.hpp"

namespace {

using korvex_content::publish::PackageSignature;
using korvex_content::publish::parse_signature_toml;

// Reads signature.toml texts and compares the four texts of the PackageSignature, or the whole
// error with its position, source line and caret marks. The table may come as a section, an inline
// table or an array; the first two are matched by key, the array by position. Reading judges only
// the shape, so made-up and empty texts pass. This constant is the tail of the unknown-key
// message.
constexpr std::string_view FOUR_KEYS = "expected one of `key`, `name`, `digest`, `signature`";

TEST(SignatureToml, ReadsTheSignatureTableAndPassesOverTheRest) {
  // The keys stand in another order than the struct's, and unknown entries surround the table, one
  // of them with a date nested in an array.
  auto read = parse_signature_toml(R"(
made_by = "korvex_cli 0.1.0"
extra = [1, { x = 1979-05-27 }]
[signature]
signature = "5151"
digest = "sha256:ab"
name = "Mo"
key = "ABCD "
[tool]
version = 3
)");
  ASSERT_TRUE(read) << read.error();
  // The space at the end of the key must survive: texts aren't trimmed.
  EXPECT_EQ(read->signature,
            (PackageSignature{.key = "ABCD ", .name = "Mo", .digest = "sha256:ab", .signature = "5151"}));

  // An inline table reads as a section does; empty texts read too.
  auto inline_table = parse_signature_toml("signature = { key = \"\", name = \"\", digest = \"\", signature = \"\" }");
  ASSERT_TRUE(inline_table) << inline_table.error();
  // An empty text counts as given; a missing key is an error, as the failure table shows.
  EXPECT_EQ(inline_table->signature, PackageSignature{});
  auto section = parse_signature_toml("[signature]\nkey = \"\"\nname = \"\"\ndigest = \"\"\nsignature = \"\"\n");
  ASSERT_TRUE(section) << section.error();
  EXPECT_EQ(*section, *inline_table);

  // A member decoded with replacement characters reads as any text does.
  auto replaced = parse_signature_toml(
      "[signature]\nkey = \"\xEF\xBF\xBD\"\nname = \"M\xEF\xBF\xBD\"\ndigest = \"d\"\nsignature = \"s\"\n");
  ASSERT_TRUE(replaced) << replaced.error();
  // EF BF BD is U+FFFD in UTF-8, the replacement character, and it comes through byte for byte.
  EXPECT_EQ(replaced->signature.name, "M\xEF\xBF\xBD");
}

TEST(SignatureToml, ArrayFormTakesTheFourTextsInOrder) {
  // A fifth item is passed over, whereas fewer than four fail: the two-item row below gives
  // "invalid length 2".
  auto read = parse_signature_toml("signature = [\"k\", \"n\", \"d\", \"s\", \"dropped\"]\n");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->signature, (PackageSignature{.key = "k", .name = "n", .digest = "d", .signature = "s"}));
}

TEST(SignatureToml, FailuresAreWholeRenderedErrors) {
  struct Case {
    std::string text;
    std::string rendered;  // after "signature.toml: "
  };
  const std::string head = "[signature]\nkey = \"k\"\nname = \"n\"\n";
  // The place depends on the fault: a missing `signature` points at the start of the text, a
  // missing key inside it at the table's header, an unknown or repeated key at that key, and a
  // wrong type at the value.
  const Case cases[] = {
      {"", "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `signature`\n"},
      {"[other]\nsignature = \"s\"\n",
       "TOML parse error at line 1, column 1\n  |\n1 | [other]\n  | ^\nmissing field `signature`\n"},
      // The first missing key in key order: `digest` before `signature`.
      {head, "TOML parse error at line 1, column 1\n  |\n1 | [signature]\n  | ^^^^^^^^^^^\nmissing field `digest`\n"},
      {head + "digest = \"d\"\nsignature = \"s\"\npublic = \"p\"\n",
       "TOML parse error at line 6, column 1\n  |\n6 | public = \"p\"\n  | ^^^^^^\nunknown field `public`, " +
           std::string(FOUR_KEYS) + "\n"},
      {head + "digest = 5\n",
       "TOML parse error at line 4, column 10\n  |\n4 | digest = 5\n  |          ^\ninvalid type: integer `5`, "
       "expected a string\n"},
      {"signature = \"s\"\n",
       "TOML parse error at line 1, column 13\n  |\n1 | signature = \"s\"\n  |             ^^^\ninvalid type: string "
       "\"s\", expected struct PackageSignature\n"},
      {"signature = 7\n",
       "TOML parse error at line 1, column 13\n  |\n1 | signature = 7\n  |             ^\ninvalid type: integer `7`, "
       "expected struct PackageSignature\n"},
      {"signature = [\"k\", \"n\"]\n",
       "TOML parse error at line 1, column 13\n  |\n1 | signature = [\"k\", \"n\"]\n  |             ^^^^^^^^^^\n"
       "invalid length 2, expected struct PackageSignature with 4 elements\n"},
      {"[signature]\nkey = \"a\"\nkey = \"b\"\n",
       "TOML parse error at line 3, column 1\n  |\n3 | key = \"b\"\n  | ^^^\nduplicate key\n"},
  };
  for (const Case& c : cases) {
    auto read = parse_signature_toml(c.text);
    ASSERT_FALSE(read) << c.text;
    // The file name is put before the rendered error, and the closing line break belongs to the
    // text, so callers get it too.
    EXPECT_EQ(read.error(), "signature.toml: " + c.rendered) << c.text;
  }
  // A date in place of the table fails as well; its wording isn't fixed here.
  EXPECT_FALSE(parse_signature_toml("signature = 2026-12-01\n"));
}

}  // namespace
