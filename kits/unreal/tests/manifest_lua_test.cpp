// The router manifest as Lua source: the literal forms of keys, texts and
// floats, the game id of accepted and of newer manifests, and the error chunk.
#include <gtest/gtest.h>

#include <string>

#include "manifest_lua.hpp"

namespace korvex_unreal {
namespace {

// Hands TOML texts and single values to the manifest's conversion functions and compares the Lua
// source that comes back as plain text; no Lua runs here. MINIMAL is the shared base for the
// whole-chunk cases. It leaves the `[[block]]` table open at its end, so keys appended to it join
// that block until another header comes, while keys put before it are top-level keys. The helpers
// for names, texts and floats are checked first, then the whole chunks built with such forms, and
// the error chunks between them.
constexpr std::string_view MINIMAL = R"(
[router]
id = "demo"
name = "Demo"
version = "1.0.0"
units = { length = "cm", up_axis = "z" }

[[block]]
id = "demo.world"
name = "World"
kind = "world"
)";

TEST(ManifestLua, KeysAreBareOnlyWhenLuaNames) {
  // A key may stand bare in a Lua table only if it is an identifier and not a reserved word, so
  // `end` and `local` fail although their letters are fine.
  struct Case {
    std::string_view key;
    bool bare;
  } cases[] = {{"_a1", true}, {"end", false},  {"local", false}, {"with-hyphen", false},
               {"", false},   {"1abc", false}, {"Name", true}};
  for (const auto& c : cases) EXPECT_EQ(is_lua_name(c.key), c.bare) << c.key;
}

TEST(ManifestLua, TextsUseDecimalEscapes) {
  // The tab is written as three decimal digits, `\009`, while newline, quote and backslash have
  // short escapes.
  EXPECT_EQ(lua_string("a\tb\nc\"d\\"), "\"a\\009b\\nc\\\"d\\\\\"");
  // The explicit length 3 keeps the NUL inside the string, and the split literal stops C++ from
  // reading `\01` as one escape. Lua has the same trap: `\0` before a `1` would read as `\01`, so
  // the NUL is padded to `\000`.
  EXPECT_EQ(lua_string(std::string("x\0"
                                   "1",
                                   3)),
            "\"x\\0001\"");
  EXPECT_EQ(lua_string("\r\x7f"), "\"\\013\\127\"");
}

// Exponents start at 1e16 and below 0.0001; 9999999999999998 is the last double under 1e16 and
// stays plain. Whole numbers keep `.0` so that Lua reads a float, not an integer. Comparing texts
// also tells -0.0 from 0.0, which compare equal as numbers.
TEST(ManifestLua, FloatsInTheShortestFormThatReadsBack) {
  struct Case {
    double value;
    std::string_view text;
  } cases[] = {{1e16, "1e16"},       {9999999999999998.0, "9999999999999998.0"},
               {0.00001, "1e-5"},    {1.5e-5, "1.5e-5"},
               {-2.5e20, "-2.5e20"}, {1.0, "1.0"},
               {0.5, "0.5"},         {-3.25, "-3.25"},
               {0.0001, "0.0001"},   {0.0, "0.0"},
               {-0.0, "-0.0"}};
  for (const auto& c : cases) EXPECT_EQ(lua_float(c.value), c.text) << c.value;
  // Lua has no literal for NaN or the infinities, so these become expressions.
  EXPECT_EQ(lua_float(std::numeric_limits<double>::quiet_NaN()), "(0/0)");
  EXPECT_EQ(lua_float(std::numeric_limits<double>::infinity()), "math.huge");
  EXPECT_EQ(lua_float(-std::numeric_limits<double>::infinity()), "-math.huge");
}

TEST(ManifestLua, AcceptedManifestGetsItsGameIdFirst) {
  const auto chunk = kit_lua_chunk(MINIMAL);
  ASSERT_TRUE(chunk) << chunk.error();
  // MINIMAL has no `game_id`; the value comes from the router's `id`. Keys stand in alphabetical
  // order at every level, and the exact comparison makes that order and the trailing commas part
  // of the result.
  EXPECT_EQ(*chunk,
            "return {block = {{id = \"demo.world\", kind = \"world\", name = \"World\", }, }, game_id = \"demo\", "
            "router = {id = \"demo\", name = \"Demo\", units = {length = \"cm\", up_axis = \"z\", }, version = "
            "\"1.0.0\", }, }");
}

TEST(ManifestLua, NewerManifestKeepsItsLinkGameId) {
  // `from_the_future` lands in the block, and `[router.link]` then opens a table of its own. The
  // link's game id wins over the router's `demo`.
  const std::string text = std::string(MINIMAL) + "from_the_future = 1\n[router.link]\ngame_id = \"linked\"\n";
  const auto chunk = kit_lua_chunk(text);
  ASSERT_TRUE(chunk) << chunk.error();
  EXPECT_NE(chunk->find("}, }, game_id = \"linked\", router = "), std::string::npos) << *chunk;

  // With no link table, the newer manifest falls back to the router's `id`.
  const auto without_link = kit_lua_chunk(std::string(MINIMAL) + "from_the_future = 1\n");
  ASSERT_TRUE(without_link) << without_link.error();
  EXPECT_NE(without_link->find("}, }, game_id = \"demo\", router = "), std::string::npos) << *without_link;
}

TEST(ManifestLua, RefusedTextsBecomeErrorChunks) {
  EXPECT_FALSE(kit_lua_chunk("[router\n"));
  // This text is well-formed TOML, so the refusal comes from the missing `id` and not from the
  // parser.
  EXPECT_FALSE(kit_lua_chunk("[router]\nname = \"no id\"\n"));
  // toml_to_lua_chunk gives a failure as Lua source returning nil and a message. Finding the text
  // at position 0 checks it as a prefix, leaving the parser's own wording open.
  const std::string chunk = toml_to_lua_chunk("= broken");
  EXPECT_EQ(chunk.rfind("return nil, \"router.toml: ", 0), 0u) << chunk;
}

TEST(ManifestLua, IntegersWiderThan64BitsAreRefused) {
  // 18446744073709551615 is 2^64 - 1, above the signed 64-bit limit of 9223372036854775807.
  EXPECT_EQ(kit_lua_chunk("big = 18446744073709551615\n" + std::string(MINIMAL)).error(),
            "the integer 18446744073709551615 doesn't fit in 64 bits");
  const auto smallest = kit_lua_chunk("small = -9223372036854775808\n" + std::string(MINIMAL));
  ASSERT_TRUE(smallest) << smallest.error();
  // Lua reads the minus sign apart from the digits, and 9223372036854775808 alone would become a
  // float. The subtraction stays within integers.
  EXPECT_NE(smallest->find("small = (-9223372036854775807 - 1), "), std::string::npos) << *smallest;
}

TEST(ManifestLua, ErrorChunkWritesNulSoThatADigitCantExtendIt) {
  // A C++ octal escape takes at most three digits, so this is `a`, NUL, `1`, tab, `b` and byte 1:
  // six bytes, counted by hand because of the NUL.
  const std::string text("a\0001\tb\x01", 6);
  EXPECT_EQ(error_chunk(text), "return nil, \"router.toml: a\\0001\\tb\\u{1}\"");
}

TEST(ManifestLua, MissingRouterFileNamesThePath) {
  const auto folder = std::filesystem::temp_directory_path() / "korvex-kit-no-such-mod" / "dlls";
  const std::string chunk = router_chunk(folder);
  EXPECT_EQ(chunk.rfind("return nil, \"router.toml: ", 0), 0u) << chunk;
  EXPECT_NE(chunk.find("router.toml: "), std::string::npos);
  EXPECT_NE(chunk.find("korvex-kit-no-such-mod"), std::string::npos) << chunk;
  EXPECT_EQ(router_chunk(std::nullopt), "return nil, \"router.toml: can't find the kit's folder\"");
}

TEST(ManifestLua, ArraysAndOtherValues) {
  // The extra keys go before MINIMAL to be top-level. The date has no Lua type and comes out as a
  // quoted text.
  const auto chunk =
      kit_lua_chunk("n = [1, 2, 3]\ne = []\nwhen = 1979-05-27T07:32:00Z\nf = 1e16\n" + std::string(MINIMAL));
  ASSERT_TRUE(chunk) << chunk.error();
  EXPECT_NE(chunk->find("n = {1, 2, 3, }"), std::string::npos) << *chunk;
  EXPECT_NE(chunk->find("e = {}"), std::string::npos) << *chunk;
  EXPECT_NE(chunk->find("when = \"1979-05-27T07:32:00Z\""), std::string::npos) << *chunk;
  EXPECT_NE(chunk->find("f = 1e16"), std::string::npos) << *chunk;
}

}  // namespace
}  // namespace korvex_unreal
