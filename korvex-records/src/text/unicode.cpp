// Unicode character data for the records: White_Space, case mapping.
#include "korvex/records/text/unicode.hpp"

#include <utf8proc.h>

#include "korvex/base/utf8.hpp"
#include "special_upper.hpp"

namespace korvex_records::text {
namespace {

namespace utf8 = korvex_base::utf8;

// `ascii` maps the ASCII letters as `map` does, without a lookup of their data.
template <class Map, class Ascii>
std::string map_case(std::string_view text, Map map, Ascii ascii) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      out += ascii(text[i++]);
      continue;
    }
    const utf8::Decoded d = utf8::decode(text, i);
    if (d.valid) {
      utf8::append(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(d.code_point))));
    } else {
      out.append(text.substr(i, d.length));
    }
    i += d.length;
  }
  return out;
}

}  // namespace

bool is_white_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;  // the controls White_Space names
  if (cp > 0x10FFFF) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const utf8::Decoded d = utf8::decode(text, begin);
    if (!d.valid || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const utf8::Decoded d = utf8::decode(text, start);
    if (!d.valid || d.length != end - start || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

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
  if (code_point > 0x10FFFF) return false;
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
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

std::string_view take_word(std::string_view& rest) {
  const std::optional<std::string_view> word = next_word(rest);
  if (!word) {
    rest = {};
    return {};
  }
  rest.remove_prefix(static_cast<std::size_t>(word->data() - rest.data()) + word->size());
  return *word;
}

bool is_upper_case(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
  if (cp > 0x10FFFF) return false;
  return utf8proc_isupper(static_cast<utf8proc_int32_t>(cp)) != 0;
}

std::string to_lower(std::string_view text) {
  return map_case(text, utf8proc_tolower, [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; });
}
std::string to_upper(std::string_view text) {
  return map_case(text, utf8proc_toupper, [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
}

std::string full_upper_case(char32_t code_point) {
  std::string out;
  if (const SpecialUpper* special = find_special_upper(code_point)) {
    for (char32_t c : special->upper) {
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
