/*
 * Walks UTF-8 byte strings one sequence at a time to validate, repair, trim, count and change
 * case. The walks rest on decode, which gives either a code point with its length or the length of
 * the bad bytes to step over, so a loop moves forward even on broken input. append_utf8 is the way
 * back from code point to bytes, and the case functions join the two through map_case. Character
 * categories and case mappings come from utf8proc. No state is kept between calls.
 */
#include "korvex/core/text/unicode.hpp"

#include <utf8proc.h>

namespace korvex_core::text {
namespace {

// Decodes one sequence at `offset`. Gives the code point and its length, or a
// length of 0 with `bad` set to the length of the maximal ill-formed
// subsequence (at least 1) when the bytes there are not well-formed UTF-8.
struct Decoded {
  char32_t code_point = 0;
  std::size_t length = 0;
  std::size_t bad = 0;
};

// Needs `offset` below the size of `s`, since the first byte is read unchecked; the callers' loops
// test this first.
Decoded decode(std::string_view s, std::size_t offset) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(offset);
  if (b0 < 0x80) return {b0, 1, 0};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
  // C0 and C1 are left out because they could only spell ASCII in two bytes, an overlong form.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    // After E0 a second byte below A0 would encode a value under U+0800, which belongs in two
    // bytes.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return {0, 0, 1};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // `i` bytes were good before this one, so the bad run ends just ahead of it: E2 82 41 gives
    // bad = 2, and 41 is decoded afresh as "A".
    if (offset + i >= s.size()) return {0, 0, i};
    const unsigned char b = byte(offset + i);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {0, 0, i};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, 0};
}

// `map` turns one code point into one code point, though the byte length may change, so the
// reserve is only an estimate. Ill-formed bytes are copied through unchanged.
template <class Map>
std::string map_case(std::string_view text, Map map) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const Decoded d = decode(text, i);
    if (d.length == 0) {
      out.append(text.substr(i, d.bad));
      i += d.bad;
      continue;
    }
    append_utf8(out, static_cast<char32_t>(map(static_cast<utf8proc_int32_t>(d.code_point))));
    i += d.length;
  }
  return out;
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(bytes, i);
    // The offset is that of the sequence's first byte, not of the byte that broke it: 61 E2 82
    // gives 1.
    if (d.length == 0) return i;
    i += d.length;
  }
  return std::nullopt;
}

bool is_valid_utf8(std::string_view bytes) { return !first_invalid_utf8(bytes).has_value(); }

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded d = decode(bytes, i);
    if (d.length == 0) {
      // One replacement stands for a whole bad run, so E2 82 41 becomes U+FFFD followed by "A".
      out.append(REPLACEMENT_CHARACTER);
      i += d.bad;
      continue;
    }
    out.append(bytes.substr(i, d.length));
    i += d.length;
  }
  return out;
}

char32_t next_code_point(std::string_view text, std::size_t& offset) {
  const Decoded d = decode(text, offset);
  if (d.length == 0) {
    // Moves a single byte, not `d.bad`, so a cut-off E2 82 yields U+FFFD twice and
    // count_code_points counts 2.
    offset += 1;
    return 0xFFFD;
  }
  offset += d.length;
  return d.code_point;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written in their place.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_white_space(char32_t cp) {
  if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;  // the controls White_Space names
  // Checked before the cast to a signed type below.
  if (cp > 0x10FFFF) return false;
  const auto category = utf8proc_category(static_cast<utf8proc_int32_t>(cp));
  return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL ||
         category == UTF8PROC_CATEGORY_ZP;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    const Decoded d = decode(text, next);
    if (d.length == 0 || !is_white_space(d.code_point)) break;
    begin += d.length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence (at most four bytes).
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode(text, start);
    // The sequence must end exactly at `end`; stray continuation bytes fail this and stop the
    // trimming, so ill-formed bytes at the end are kept.
    if (d.length != end - start || !is_white_space(d.code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_white_space(text).empty(); }

std::string to_lower(std::string_view text) { return map_case(text, utf8proc_tolower); }
std::string to_upper(std::string_view text) { return map_case(text, utf8proc_toupper); }

std::size_t count_code_points(std::string_view text) {
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    next_code_point(text, i);
    ++count;
  }
  return count;
}

}  // namespace korvex_core::text
