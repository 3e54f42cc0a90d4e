// The boundary with utf8proc, the one source of Unicode character data in
// both builds: general categories, White_Space and simple case mappings of a
// table of code points, read through the library and through the records'
// text helpers. Both builds compile the same Debian release of the library, so
// a difference here (another Unicode version, a build setting) fails here
// first rather than in a record's check.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <string>
#include <string_view>

#include "korvex/base/utf8.hpp"
#include "korvex/records/text/unicode.hpp"

namespace text = korvex_records::text;

namespace {

struct CodePointCase {
  char32_t code_point;
  std::string_view category;
  bool white_space;
  char32_t lower;
  char32_t upper;
};

// Facts of the Unicode Character Database (UnicodeData.txt, PropList.txt), and
// one choice of utf8proc's own where the database gives no simple mapping.
constexpr CodePointCase CODE_POINTS[] = {
    {U'A', "Lu", false, U'a', U'A'},          {U'z', "Ll", false, U'z', U'Z'},
    {U'7', "Nd", false, U'7', U'7'},          {U' ', "Zs", true, U' ', U' '},
    {0x0009, "Cc", true, 0x0009, 0x0009},     {0x0085, "Cc", true, 0x0085, 0x0085},  // NEXT LINE
    {0x00A0, "Zs", true, 0x00A0, 0x00A0},                                            // NO-BREAK SPACE
    {0x00C9, "Lu", false, 0x00E9, 0x00C9},                                           // É
    {0x00DF, "Ll", false, 0x00DF, 0x1E9E},     // ß: utf8proc's own upper case ẞ
    {0x0130, "Lu", false, 0x0069, 0x0130},     // İ lowers to i
    {0x0131, "Ll", false, 0x0131, 0x0049},     // ı uppers to I
    {0x01C5, "Lt", false, 0x01C6, 0x01C4},     // ǅ, title case
    {0x03A3, "Lu", false, 0x03C3, 0x03A3},     // Σ
    {0x03C2, "Ll", false, 0x03C2, 0x03A3},     // final ς
    {0x0410, "Lu", false, 0x0430, 0x0410},     // Cyrillic А
    {0x0663, "Nd", false, 0x0663, 0x0663},     // Arabic-Indic three
    {0x180E, "Cf", false, 0x180E, 0x180E},     // no longer a space since Unicode 6.3
    {0x1E9E, "Lu", false, 0x00DF, 0x1E9E},     // capital ẞ
    {0x200B, "Cf", false, 0x200B, 0x200B},     // ZERO WIDTH SPACE is not White_Space
    {0x2028, "Zl", true, 0x2028, 0x2028},      // LINE SEPARATOR
    {0x2029, "Zp", true, 0x2029, 0x2029},      // PARAGRAPH SEPARATOR
    {0x3000, "Zs", true, 0x3000, 0x3000},      // IDEOGRAPHIC SPACE
    {0xE000, "Co", false, 0xE000, 0xE000},     // private use
    {0xFEFF, "Cf", false, 0xFEFF, 0xFEFF},     // byte order mark
    {0x0378, "Cn", false, 0x0378, 0x0378},     // unassigned
    {0x10400, "Lu", false, 0x10428, 0x10400},  // Deseret, beyond the BMP
    {0x1F600, "So", false, 0x1F600, 0x1F600},  // 😀
    {0x1FAE8, "So", false, 0x1FAE8, 0x1FAE8},  // SHAKING FACE, new in Unicode 15.0
};

std::string utf8(char32_t code_point) {
  std::string out;
  korvex_base::utf8::append(out, code_point);
  return out;
}

TEST(UnicodeLibrary, CategoriesWhiteSpaceAndCaseOfEachCodePoint) {
  for (const auto& c : CODE_POINTS) {
    SCOPED_TRACE(testing::Message() << "U+" << std::hex << std::uppercase << std::uint32_t(c.code_point));
    auto cp = utf8proc_int32_t(c.code_point);
    EXPECT_EQ(std::string_view(utf8proc_category_string(cp)), c.category);
    EXPECT_EQ(utf8proc_tolower(cp), utf8proc_int32_t(c.lower));
    EXPECT_EQ(utf8proc_toupper(cp), utf8proc_int32_t(c.upper));
    EXPECT_EQ(text::is_white_space(c.code_point), c.white_space);
    EXPECT_EQ(text::to_lower(utf8(c.code_point)), utf8(c.lower));
    EXPECT_EQ(text::to_upper(utf8(c.code_point)), utf8(c.upper));
  }
}

TEST(UnicodeLibrary, IsTheVersionBothBuildsShare) {
  // Debian 12's utf8proc: 2.8, with the data of Unicode 15.0.
  EXPECT_EQ(std::string_view(utf8proc_version()), "2.8.0");
  EXPECT_EQ(std::string_view(utf8proc_unicode_version()), "15.0.0");
}

}  // namespace
