/*
 * Builds the text of a Windows error from its description or the system's message, with the code
 * in hexadecimal.
 */
#include "korvex/win/error.hpp"

#include "korvex/win/text.hpp"

#include <cstdio>

namespace korvex_win {

std::string hex_code(std::uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

std::string WindowsError::text() const {
  std::string message = description ? *description : system_message(code);
  std::string_view trimmed = text::trim_end(message);
  // A blank message leaves the code alone: 5 gives "0x00000005".
  if (trimmed.empty()) return hex_code(code);
  std::string out(trimmed);
  out += " (";
  out += hex_code(code);
  out += ')';
  return out;
}

}  // namespace korvex_win
