/*
 * Checks UTF-8 to UTF-16 conversion both ways, where a bad byte or a lone surrogate becomes
 * U+FFFD.
 */
#include "korvex/base/wide.hpp"

#include <gtest/gtest.h>

namespace {

namespace utf16 = korvex_base::utf16;

TEST(Wide, ConvertsWithTheUtf16Rules) {
  EXPECT_EQ(utf16::to_wide("a\xc3\xa9\xF0\x9F\x98\x80"), L"a\u00E9\xD83D\xDE00");
  EXPECT_EQ(utf16::to_wide("\xFF"), L"\xFFFD");
  EXPECT_EQ(utf16::from_wide(L"a\u00E9\xD83D\xDE00"), "a\xc3\xa9\xF0\x9F\x98\x80");
  // The literal is split so that b isn't read as another digit of the escape.
  EXPECT_EQ(utf16::from_wide(std::wstring_view(L"a\xD800"
                                               L"b")),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(utf16::to_wide(""), L"");
}

}  // namespace
