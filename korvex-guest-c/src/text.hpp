// Texts across the C boundary.
#pragma once

#include <string>
#include <string_view>

namespace korvex_guest_c {

// A text from C: up to its NUL; null or invalid UTF-8 reads as empty.
std::string from_c(const char* text);
// The text with every NUL byte removed (a NUL is appended by std::string).
std::string without_nul(std::string_view text);

}  // namespace korvex_guest_c
