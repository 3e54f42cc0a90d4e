// The parts of system.hpp that are the same on every system.
#include "korvex/base/system.hpp"

#include <cstdio>

namespace korvex_base::system {

std::string hex_code(std::uint32_t code) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

std::string with_code(std::string_view message, std::uint32_t code) {
  while (!message.empty()) {
    const char c = message.back();
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') break;
    message.remove_suffix(1);
  }
  if (message.empty()) return hex_code(code);
  std::string out(message);
  out += " (";
  out += hex_code(code);
  out += ')';
  return out;
}

std::string hresult_text(std::uint32_t code) { return with_code(system_message(code), code); }

std::string win32_error_text(std::uint32_t error) { return hresult_text(hresult_from_win32(error)); }

}  // namespace korvex_base::system
