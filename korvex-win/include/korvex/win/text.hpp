// Text helpers of the platform layer: UTF-16 <-> UTF-8 and case folding.
#pragma once

#include <string>
#include <string_view>

namespace korvex_win::text {

// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values
// past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// UTF-16 units to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string utf8_from_utf16(std::u16string_view units);

// UTF-8 to UTF-16; bytes that are not valid UTF-8 become U+FFFD.
std::u16string utf16_from_utf8(std::string_view text);

// Whether a and b are equal, ASCII letters compared without regard to case and
// every other byte exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// Full Unicode lower case (invalid UTF-8 is replaced first).
std::string to_lower(std::string_view text);

// The text without its trailing white space.
std::string_view trim_end(std::string_view text);

}  // namespace korvex_win::text
