// The full upper case of the few characters whose upper case is several
// characters; the rest map one to one through utf8proc.
#pragma once

#include <array>

namespace korvex_records::text {

struct SpecialUpper {
  char32_t code_point;
  std::array<char32_t, 3> upper;  // 0 after the last character
};

// The row of `code_point`, or null when its upper case is one character.
const SpecialUpper* find_special_upper(char32_t code_point);

}  // namespace korvex_records::text
