// The UTF-8 codec: one decoding step that knows every well-formed sequence and
// the maximal ill-formed part of every other, and validation, lossy text,
// stepping and encoding built on it.
#include "korvex/base/utf8.hpp"

#include <cstdint>
#include <cstring>

namespace korvex_base::utf8 {

// Reads s[offset] unchecked, so offset must lie inside s. The lead byte fixes how many bytes
// follow and which range the second one may have. On a mismatch the length counts only the bytes
// that fitted, so the byte that broke the sequence is read again as a possible start: E2 82 7A
// gives length 2 and leaves 7A.
Decoded decode(std::string_view s, std::size_t offset) noexcept {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(offset);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // the range of the second byte
  // C0 and C1 could only begin overlong forms of values below 0x80, so two-byte leads start at C2.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing beyond U+10FFFF
  } else {
    return {};
  }
  for (std::size_t i = 1; i <= need; ++i) {
    // The end of the input is a mismatch like any other: E2 82 at the end stops with i = 2.
    if (offset + i >= s.size()) return {REPLACEMENT, i, false};
    const unsigned char b = byte(offset + i);
    const unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (b < min || b > max) return {REPLACEMENT, i, false};
    // E2 82 AC grows from 0x2 to 0x82 to 0x20AC, six bits a step.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

std::optional<std::size_t> first_invalid(std::string_view bytes) noexcept {
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    // Eight ASCII bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      // Copied because the address need not be aligned for a 64-bit read.
      std::memcpy(&word, bytes.data() + i, 8);
      // A set top bit in any of the eight bytes ends the fast run. The test is only for non-zero,
      // so byte order does not matter.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const Decoded d = decode(bytes, i);
    if (!d.valid) return i;
    i += d.length;
  }
  return std::nullopt;
}

bool is_valid(std::string_view bytes) noexcept { return !first_invalid(bytes).has_value(); }

std::string lossy(std::string_view bytes) {
  std::string out;
  // Only a first size: one bad byte becomes a three-byte replacement, so the text can outgrow it.
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const Decoded d = decode(bytes, i);
    if (d.valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      out.append(REPLACEMENT_CHARACTER);
    }
    i += d.length;
  }
  return out;
}

// Steps one byte over ill-formed input whatever length decode found, so E2 82 yields two
// replacements here and one in lossy. The offset must be inside the text.
char32_t next_code_point(std::string_view text, std::size_t& offset) noexcept {
  const Decoded d = decode(text, offset);
  offset += d.valid ? d.length : 1;
  return d.code_point;
}

void append(std::string& out, char32_t cp) {
  // Surrogates and values past the last code point are swapped first, so the bytes appended are
  // always well formed.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = REPLACEMENT;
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

std::size_t count_code_points(std::string_view text) noexcept {
  std::size_t count = 0, i = 0;
  while (i < text.size()) {
    next_code_point(text, i);
    ++count;
  }
  return count;
}

// The limit is in bytes. text[end] is the first byte dropped; while it continues a character, the
// cut moves back to that character's start. For 61 C3 A9 and a limit of 2, text[2] is A9, so one
// byte is kept.
std::string_view cut(std::string_view text, std::size_t most) noexcept {
  if (text.size() <= most) return text;
  std::size_t end = most;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // a continuation byte
  return text.substr(0, end);
}

}  // namespace korvex_base::utf8
