// Text helpers of the platform layer: case folding and trimming (UTF-8 and
// UTF-16 themselves are korvex_base's: korvex/base/utf8.hpp, utf16.hpp).
#pragma once

#include <string>
#include <string_view>

namespace korvex_win::text {

// Whether a and b are equal, ASCII letters compared without regard to case and
// every other byte exactly.
bool ascii_iequal(std::string_view a, std::string_view b);

// Full Unicode lower case (invalid UTF-8 is replaced first).
std::string to_lower(std::string_view text);

// The text without its trailing white space.
std::string_view trim_end(std::string_view text);

}  // namespace korvex_win::text
