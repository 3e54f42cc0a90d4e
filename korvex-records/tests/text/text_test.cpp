// Unicode text helpers (White_Space, case) and the number texts of the records.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include "korvex/records/text/number.hpp"
#include "korvex/records/text/unicode.hpp"

namespace text = korvex_records::text;

namespace {

// Fixes the behaviour of the white-space, word and case helpers, and of the helpers that turn
// decimal texts into doubles and back. Most non-ASCII input is written as UTF-8 byte escapes, so
// that characters which look alike or cannot be seen stay distinct in the source. Trimming, the
// blank test and word splitting are held to the same set of white space, and bytes that are not
// valid UTF-8 are expected to pass through unchanged.
TEST(Unicode, TrimsWhiteSpaceAsUnicodeDefinesIt) {
  // U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator, U+0085.
  EXPECT_EQ(text::trim_white_space("\xe3\x80\x80\t a b \xc2\xa0\n\xe2\x80\xa8\xc2\x85"), "a b");
  EXPECT_EQ(text::trim_white_space("\xe2\x80\x8bx"), "\xe2\x80\x8bx");  // U+200B is not White_Space
  // The last three bytes are U+2003, an em space, so a blank text may mix ASCII and wider spaces.
  EXPECT_TRUE(text::is_blank(" \r\n\v\f\xe2\x80\x83"));
  EXPECT_FALSE(text::is_blank(" . "));
  EXPECT_TRUE(text::is_blank(""));
  // A0 is the second byte of the no-break space C2 A0; without its lead byte it is no character at
  // all.
  EXPECT_EQ(text::trim_white_space("x\xa0"), "x\xa0");  // a stray byte is not trimmed
}

// Looks at the first word without using up the text, and tells "no word" by nullopt, where
// take_word below gives an empty view.
TEST(Unicode, NextWordSkipsUnicodeWhiteSpace) {
  const struct {
    std::string_view text;
    std::optional<std::string_view> word;
  } cases[] = {
      {"", std::nullopt},
      {" \t\xe3\x80\x80\xc2\x85", std::nullopt},
      {"name? string", "name?"},
      {"\xe2\x80\xa8 \xc2\xa0word\xe3\x80\x80rest", "word"},
      {"\xe2\x80\x8bx y", "\xe2\x80\x8bx"},  // U+200B is not White_Space
      {"  a\xff-b c", "a\xff-b"},            // an ill-formed byte belongs to the word
  };
  for (const auto& c : cases) EXPECT_EQ(text::next_word(c.text), c.word) << c.text;
}

// Each call returns the next word and shortens `rest` past it.
TEST(Unicode, TakeWordReadsALineWordByWord) {
  std::string_view rest = "\xe3\x80\x80 one\ttwo\xc2\xa0\xc2\x85three\xff four\xe2\x80\x8b \n";
  std::vector<std::string_view> words;
  // A word has at least one byte, so an empty result can only mean the end, and the assignment in
  // the condition stops the loop there.
  for (std::string_view word; !(word = text::take_word(rest)).empty();) words.push_back(word);
  // U+200B is not White_Space, and a stray byte belongs to its word.
  EXPECT_EQ(words, (std::vector<std::string_view>{"one", "two", "three\xff", "four\xe2\x80\x8b"}));
  // The white space after the last word is used up too, so nothing remains.
  EXPECT_EQ(rest, "");
  std::string_view blank = " \t";
  EXPECT_EQ(text::take_word(blank), "");
}

TEST(Unicode, UpperCaseLetters) {
  EXPECT_TRUE(text::is_upper_case(U'A'));
  EXPECT_FALSE(text::is_upper_case(U'a'));
  EXPECT_FALSE(text::is_upper_case(U'1'));
  EXPECT_TRUE(text::is_upper_case(U'\u00C9'));   // É
  EXPECT_FALSE(text::is_upper_case(U'\u00DF'));  // ß
  EXPECT_TRUE(text::is_upper_case(U'\u0416'));   // Ж
  // One past the last code point, U+10FFFF; the answer must be false and not a lookup out of
  // range.
  EXPECT_FALSE(text::is_upper_case(0x110000));
}

TEST(Unicode, MapsCase) {
  // The capital sigma ends a word yet becomes the ordinary small sigma, not the final form:
  // letters are mapped one by one, without regard to their neighbours.
  EXPECT_EQ(text::to_lower("LIST.JSON \xc3\x89\xce\xa3"), "list.json \xc3\xa9\xcf\x83");
  EXPECT_EQ(text::to_upper("rue \xc3\xa9t\xc3\xa9 \xcf\x83"), "RUE \xc3\x89T\xc3\x89 \xce\xa3");
  EXPECT_EQ(text::to_lower("A\xff"), "a\xff");
}

// One character may become several here, so the result is a text and not a code point.
TEST(Unicode, FullUpperCaseOfOneCharacter) {
  const struct {
    char32_t c;
    std::string_view upper;
  } cases[] = {
      {U'z', "Z"},
      {U'Z', "Z"},
      {U'1', "1"},
      {U'\u00e9', "\xc3\x89"},                  // simple: e acute
      {U'\u00df', "SS"},                        // sharp s becomes two letters
      {U'\ufb01', "FI"},                        // the fi ligature
      {U'\u0390', "\xce\x99\xcc\x88\xcc\x81"},  // three characters
      {U'\U0010ffff', "\xf4\x8f\xbf\xbf"},      // no case
  };
  // The character is printed as a number, since C++20 deletes the stream output of char32_t on
  // narrow streams.
  for (const auto& c : cases) EXPECT_EQ(text::full_upper_case(c.c), c.upper) << static_cast<unsigned>(c.c);
}

TEST(Numbers, ReadsDecimalsBeyondTheRangeOfDoubleByTheirSide) {
  const double inf = std::numeric_limits<double>::infinity();
  // The value decides, not the written exponent. 0.0000001e309 is 1e302 and stays finite, while
  // 1797693134862315808e290 is about 1.7977e308, just past the point where rounding still gives
  // the largest double. 0.000001e-320 is 1e-326, under half the smallest subnormal, so it becomes
  // zero.
  const struct {
    std::string_view literal;
    std::optional<double> value;
  } cases[] = {
      {"1.5", 1.5},
      {"-0.25e1", -2.5},
      {"4.9e-324", 4.9e-324},  // the smallest subnormal is in range
      {"1e400", inf},
      {"-1e400", -inf},
      {"1797693134862315808e290", inf},
      {"1e99999999999999999999999", inf},
      {"0.0000001e309", 1e302},
      {"1e-400", 0.0},
      {"-1e-400", -0.0},
      {"0.000001e-320", 0.0},
      {"123e-99999999999999999999999", 0.0},
      {"", std::nullopt},
      {"abc", std::nullopt},
      {"1.5x", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto value = text::read_decimal(c.literal);
    // Stops the test on a mismatch, so both optionals are known to be filled, or both empty,
    // before they are read.
    ASSERT_EQ(value.has_value(), c.value.has_value()) << c.literal;
    if (!value) continue;
    EXPECT_EQ(*value, *c.value) << c.literal;
    // -0.0 equals 0.0, so the comparison above cannot see a lost sign.
    EXPECT_EQ(std::signbit(*value), std::signbit(*c.value)) << c.literal;
  }
}

TEST(Numbers, PlainAndExponentForms) {
  EXPECT_EQ(text::float_with_point(2.0), "2.0");
  EXPECT_EQ(text::float_with_point(-0.0), "-0.0");
  EXPECT_EQ(text::float_with_point(0.1), "0.1");
  EXPECT_EQ(text::float_with_point(1e-7), "0.0000001");
  EXPECT_EQ(text::float_with_point(1e21), "1000000000000000000000.0");
  EXPECT_EQ(text::float_with_point(1.0 / 0.0), "inf");
  EXPECT_EQ(text::float_with_point(0.0 / 0.0), "NaN");
  // These are the shortest digits for a float; widened to double, the same value would need many
  // more, starting 2.40000009.
  EXPECT_EQ(text::plain_decimal(2.4f), "2.4");
  // The exponent form starts at 1e16, with 1e15 still written out. On the small side 0.00001 is
  // written out and 0.000001 is not.
  EXPECT_EQ(text::shortest_exponent_form(1e16), "1e16");
  EXPECT_EQ(text::shortest_exponent_form(1e15), "1000000000000000.0");
  EXPECT_EQ(text::shortest_exponent_form(0.0001), "0.0001");
  EXPECT_EQ(text::shortest_exponent_form(0.00001), "0.00001");
  EXPECT_EQ(text::shortest_exponent_form(0.000001), "1e-6");
  EXPECT_EQ(text::shortest_exponent_form(123.456), "123.456");
}

}  // namespace
