// The UTF-8 <-> UTF-16 conversion of the whole tree, on std::u16string so that
// it is the same on every system (Windows callers that need wchar_t use
// korvex/base/wide.hpp). What cannot be converted becomes U+FFFD: an unpaired
// surrogate, or each maximal ill-formed subsequence of the UTF-8 (as
// utf8::lossy replaces them).
//
//   std::u16string units = korvex_base::utf16::from_utf8(name);
//   std::string back = korvex_base::utf16::to_utf8(units);
#pragma once

#include <string>
#include <string_view>

namespace korvex_base::utf16 {

constexpr bool is_high_surrogate(char32_t unit) noexcept { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_low_surrogate(char32_t unit) noexcept { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The code point of a surrogate pair (a high surrogate, then a low one).
constexpr char32_t combine(char32_t high, char32_t low) noexcept {
  return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// UTF-8 to UTF-16; ill-formed bytes become U+FFFD.
std::u16string from_utf8(std::string_view text);

// UTF-16 to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string to_utf8(std::u16string_view units);

}  // namespace korvex_base::utf16
