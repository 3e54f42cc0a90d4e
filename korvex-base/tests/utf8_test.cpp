/*
 * Checks the codec from validation and lossy text down to single decoding steps, encoding,
 * counting and cutting. The same ill-formed sequences return in several tests because the
 * functions treat them differently: lossy text replaces a whole bad part once, while stepping and
 * counting go byte by byte.
 */
#include "korvex/base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace utf8 = korvex_base::utf8;

TEST(Utf8, Validates) {
  struct Case {
    // Owned strings, since one row is joined at run time and another holds a NUL.
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain", true},
      {"", true},
      {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", true},
      {"\xef\xbf\xbd", true},       // U+FFFD itself
      {"\xf4\x8f\xbf\xbf", true},   // U+10FFFF
      {"\xc0\xaf", false},          // overlong
      {"\xe0\x80\xaf", false},      // overlong
      {"\xed\xa0\x80", false},      // a surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
      {"\xe2\x82", false},          // cut short
      {"\x80", false},
      {"\xff", false},
      {std::string("a\0b", 3), true},
      {std::string(20, 'x') + "\xe2\x82", false},  // after the eight-at-a-time ASCII run
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::is_valid(c.bytes), c.valid) << c.bytes;
}

TEST(Utf8, FirstInvalidIsTheStartOfTheBadSequence) {
  // The offset is that of the lead byte E2, not of the place where the missing byte was noticed.
  EXPECT_EQ(utf8::first_invalid("ab\xe2\x82"), 2u);
  // Eight digits pass as one word, two singly and C3 A9 as a pair, which puts FF at 8 + 2 + 2 =
  // 12.
  EXPECT_EQ(utf8::first_invalid("0123456789\xc3\xa9"
                                "\xff"),
            12u);
  // Two full words are skipped, so the bad byte is the first one after the fast run.
  EXPECT_EQ(utf8::first_invalid("0123456789abcdef\x80"), 16u);
  EXPECT_FALSE(utf8::first_invalid("0123456789abcdef\xc3\xa9").has_value());
}

TEST(Utf8, LossyDecodingReplacesEachMaximalBadSequence) {
  // A string of its own, because two string views cannot be joined with +.
  const std::string r(utf8::REPLACEMENT_CHARACTER);
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"ok \xc3\xa9", "ok \xc3\xa9"},
      {"\x80", r},
      {"a\xe2\x82z", "a" + r + "z"},  // truncated three-byte sequence: one replacement
      {"\xe2\x82", r},
      {"\xff\xfe", r + r},
      {"\xf0\x9f\x98", r},
      {"\xed\xa0\x80", r + r + r},          // a surrogate: each byte on its own
      {"\xc0\xaf", r + r},                  // overlong
      {"\xf4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf8::lossy(c.in), c.out) << c.in;
}

TEST(Utf8, DecodeGivesTheLengthOfWhatItRead) {
  const auto good = utf8::decode("\xe2\x82\xac!", 0);
  EXPECT_TRUE(good.valid);
  EXPECT_EQ(good.code_point, U'\u20AC');
  EXPECT_EQ(good.length, 3u);
  // The "!" is no continuation byte and is not counted, so the length is 2.
  const auto cut = utf8::decode("\xe2\x82!", 0);
  EXPECT_FALSE(cut.valid);
  EXPECT_EQ(cut.code_point, utf8::REPLACEMENT);
  EXPECT_EQ(cut.length, 2u);
  // A byte that can start nothing still has length 1, which keeps loops that add the length
  // moving.
  EXPECT_EQ(utf8::decode("a\xff", 1).length, 1u);
}

TEST(Utf8, StepsThroughCodePoints) {
  // Split before "b", which would otherwise be read as another digit of the escape.
  const std::string_view text =
      "a\xc3\xa9\xf0\x9f\x98\x80\xff"
      "b";
  std::size_t i = 0;
  EXPECT_EQ(utf8::next_code_point(text, i), U'a');
  EXPECT_EQ(utf8::next_code_point(text, i), U'\u00E9');
  EXPECT_EQ(i, 3u);
  EXPECT_EQ(utf8::next_code_point(text, i), U'\U0001F600');
  EXPECT_EQ(utf8::next_code_point(text, i), utf8::REPLACEMENT);  // one bad byte, one step
  // One, two and four bytes for the characters, then one for FF.
  EXPECT_EQ(i, 8u);
  EXPECT_EQ(utf8::next_code_point(text, i), U'b');
  EXPECT_EQ(i, text.size());

  std::size_t j = 0;
  // The decoder reports length 2 for these bytes, but the step is 1, so 82 would come next as an
  // error of its own.
  EXPECT_EQ(utf8::next_code_point("\xe2\x82!", j), utf8::REPLACEMENT);
  EXPECT_EQ(j, 1u);
}

TEST(Utf8, Appends) {
  std::string out;
  // One character for each encoded length from one to four bytes.
  for (char32_t c : {U'A', U'\u00E9', U'\u20AC', U'\U0001F600'}) utf8::append(out, c);
  EXPECT_EQ(out, "A\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80");
  std::string bad;
  // A surrogate, then the first value past the last code point: each is replaced, not dropped.
  utf8::append(bad, 0xD800);
  utf8::append(bad, 0x110000);
  EXPECT_EQ(bad, std::string(utf8::REPLACEMENT_CHARACTER) + std::string(utf8::REPLACEMENT_CHARACTER));
}

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(utf8::count_code_points(""), 0u);
  EXPECT_EQ(utf8::count_code_points("a\xc3\xa9\xf0\x9f\x98\x80"), 3u);
  EXPECT_EQ(utf8::count_code_points("\xe2\x82"), 2u);  // each ill-formed byte counts as one
}

TEST(Utf8, CutsAtACharactersEdge) {
  const std::string text =
      "a\xc3\xa9\xf0\x9f\x98\x80"
      "b";  // a, é (2 bytes), 😀 (4 bytes), b
  // The emoji fills bytes 3 to 6, so a limit of 6 backs off to 3 and a limit of 7 keeps it whole.
  // A limit of 2 falls inside the é and leaves "a".
  const std::pair<std::size_t, std::string_view> cases[] = {
      {0, ""},   {1, "a"},    {2, "a"}, {3, "a\xc3\xa9"}, {6, "a\xc3\xa9"}, {7, "a\xc3\xa9\xf0\x9f\x98\x80"},
      {8, text}, {100, text},
  };
  for (const auto& [most, expected] : cases) EXPECT_EQ(utf8::cut(text, most), expected) << most;
}

}  // namespace
