/*
 * Classifies UTF-8 text by code point: white space at its ends, plain ids and dotted field paths.
 * Trimming and the path rule share one decoder that moves a byte position forward, so both meet
 * malformed bytes in the same way. Nothing is kept between calls, and trimmed text is a view into
 * the caller's string, valid only as long as that string.
 */
#include "common/text_rules.hpp"

#include <utf8proc.h>

namespace korvex_core::text {
namespace {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Combining marks are left out, so an e followed by U+0301 fails is_field_path.
bool is_alphabetic(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_LU: case UTF8PROC_CATEGORY_LL: case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM: case UTF8PROC_CATEGORY_LO: case UTF8PROC_CATEGORY_NL:
      return true;
    default:
      return false;
  }
}

// Letter numbers (NL) are in this set and in is_alphabetic's, so U+2160 may begin a path part.
bool is_numeric(char32_t c) {
  switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
    case UTF8PROC_CATEGORY_ND: case UTF8PROC_CATEGORY_NL: case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Needs pos below text.size(). A malformed byte yields U+FFFD and moves pos by one, so a caller's
// loop still ends.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  utf8proc_int32_t c = 0;
  auto rest = static_cast<utf8proc_ssize_t>(text.size() - pos);
  auto used = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + pos), rest, &c);
  if (used <= 0) {
    pos += 1;
    return 0xFFFD;
  }
  pos += static_cast<std::size_t>(used);
  return static_cast<char32_t>(c);
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(text, next))) break;
    begin = next;
  }
  // Decoding runs forwards only, so end follows the last code point that isn't white: " a b "
  // gives begin 1, then end 2 and 4.
  std::size_t end = begin;
  std::size_t pos = begin;
  while (pos < text.size()) {
    char32_t c = next_code_point(text, pos);
    if (!is_white_space(c)) end = pos;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim(text).empty(); }

bool is_id_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_field_path(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Refuses "", "a..b" and "a.", whose last part starts at the text's end.
    if (part.empty()) return false;
    std::size_t pos = 0;
    bool first = true;
    while (pos < part.size()) {
      char32_t c = next_code_point(part, pos);
      bool ok = c == U'_' || is_alphabetic(c) || (!first && is_numeric(c));
      if (!ok) return false;
      first = false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return join_words(parts, separator);
}

}  // namespace korvex_core::text
