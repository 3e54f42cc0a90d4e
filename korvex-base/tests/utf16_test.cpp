/*
 * Checks the conversion between UTF-8 and UTF-16 in both directions, and the surrogate arithmetic
 * under it. Ill-formed input on either side turns into U+FFFD and never fails the call, so only
 * well-formed text is expected to survive a round trip.
 */
#include "korvex/base/utf16.hpp"

#include <gtest/gtest.h>

namespace {

namespace utf16 = korvex_base::utf16;

TEST(Utf16, FromUtf8) {
  EXPECT_EQ(utf16::from_utf8(""), u"");
  EXPECT_EQ(utf16::from_utf8("a\xc3\xa9\xe2\x82\xac"), u"a\u00E9\u20AC");
  EXPECT_EQ(utf16::from_utf8("\xF0\x9F\x98\x80"), u"\xD83D\xDE00");
  EXPECT_EQ(utf16::from_utf8("\xFF"), u"\xFFFD");
  // Each maximal ill-formed subsequence is one U+FFFD, as utf8::lossy has it.
  EXPECT_EQ(utf16::from_utf8("a\xE2\x82z"), u"a\xFFFDz");
  EXPECT_EQ(utf16::from_utf8("\xED\xA0\x80"), u"\xFFFD\xFFFD\xFFFD");
}

TEST(Utf16, ToUtf8) {
  EXPECT_EQ(utf16::to_utf8(u""), "");
  EXPECT_EQ(utf16::to_utf8(u"a\u00E9\u20AC"), "a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(utf16::to_utf8(u"\xD83D\xDE00"), "\xF0\x9F\x98\x80");
  // The literal is split because "b" is a hexadecimal digit and would be read into the escape
  // before it.
  EXPECT_EQ(utf16::to_utf8(u"a\xD800"
                           u"b"),
            "a\xEF\xBF\xBD"
            "b");  // unpaired high surrogate
  EXPECT_EQ(utf16::to_utf8(u"\xDC00"
                           u"a"),
            "\xEF\xBF\xBD"
            "a");                                          // unpaired low surrogate
  EXPECT_EQ(utf16::to_utf8(u"a\xD83D"), "a\xEF\xBF\xBD");  // a high surrogate at the end
}

TEST(Utf16, Surrogates) {
  EXPECT_TRUE(utf16::is_high_surrogate(0xD83D));
  EXPECT_FALSE(utf16::is_high_surrogate(0xDE00));
  EXPECT_TRUE(utf16::is_low_surrogate(0xDE00));
  // 0xE000 is the first unit past the low surrogates.
  EXPECT_FALSE(utf16::is_low_surrogate(0xE000));
  // 0x10000 + (0x3D << 10) + 0x200 is 0x1F600.
  EXPECT_EQ(utf16::combine(0xD83D, 0xDE00), U'\U0001F600');
  EXPECT_EQ(utf16::combine(0xDBFF, 0xDFFF), U'\U0010FFFF');
}

TEST(Utf16, RoundTripsValidText) {
  // The last character is U+10FFFF, the highest there is.
  const std::string text = "Korvex \xc3\x84rger \xe2\x82\xac \xf0\x9f\x98\x80 \xf4\x8f\xbf\xbf";
  EXPECT_EQ(utf16::to_utf8(utf16::from_utf8(text)), text);
}

}  // namespace
