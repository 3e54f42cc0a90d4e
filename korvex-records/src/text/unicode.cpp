// Unicode character data for the records: blanks and words, letters and
// digits, upper case.
#include "korvex/records/text/unicode.hpp"

#include <utf8proc.h>

#include "korvex/base/utf8.hpp"
#include "special_upper.hpp"

namespace korvex_records::text {
namespace {

namespace utf8 = korvex_base::utf8;

}  // namespace

// Empty text counts as blank too.
bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

// Returns a view into the text, not a copy, so it lives only as long as the text does. Empty or
// all-blank text gives none. Bytes that don't decode count as part of a word, never as a
// separator.
std::optional<std::string_view> next_word(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Decoded d = utf8::decode(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  if (begin == text.size()) return std::nullopt;
  std::size_t end = begin;
  while (end < text.size()) {
    const utf8::Decoded d = utf8::decode(text, end);
    if (d.valid && is_white_space(d.code_point)) break;
    end += d.length;
  }
  return text.substr(begin, end - begin);
}

bool is_alphabetic(char32_t code_point) {
  // Turned away before the cast, which could make a large value negative.
  if (code_point > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    // Letter numbers such as the Roman numeral U+2167 count as alphabetic here and as numeric
    // below.
    case UTF8PROC_CATEGORY_NL: return true;
    default: return false;
  }
}

bool is_numeric(char32_t code_point) {
  if (code_point > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO: return true;
    default: return false;
  }
}

// Removes the word and the white space before it: "  ab cd" returns "ab" and leaves " cd". With no
// word left, the rest becomes empty and so does the result, which lets a caller loop until an
// empty word.
std::string_view take_word(std::string_view& rest) {
  const std::optional<std::string_view> word = next_word(rest);
  if (!word) {
    rest = {};
    return {};
  }
  // The subtraction is valid because the word is a view into the same text.
  rest.remove_prefix(static_cast<std::size_t>(word->data() - rest.data()) + word->size());
  return *word;
}

bool is_upper_case(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  if (cp > 0x10FFFF) return false;
  return utf8proc_isupper(static_cast<utf8proc_int32_t>(cp)) != 0;
}

std::string full_upper_case(char32_t code_point) {
  std::string out;
  // The table is asked first, since utf8proc_toupper returns one code point and can't give an
  // upper case of several.
  if (const SpecialUpper* special = find_special_upper(code_point)) {
    for (char32_t c : special->upper) {
      // Zeros only fill the unused places of the row.
      if (c != 0) utf8::append(out, c);
    }
    return out;
  }
  if (code_point > 0x10FFFF) {
    utf8::append(out, code_point);
    return out;
  }
  utf8::append(out, static_cast<char32_t>(utf8proc_toupper(static_cast<utf8proc_int32_t>(code_point))));
  return out;
}

}  // namespace korvex_records::text
