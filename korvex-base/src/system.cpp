// The parts of system.hpp that are the same on every system.
#include "korvex/base/system.hpp"

#include <cstdio>

namespace korvex_base::system {

std::string hex_code(std::uint32_t code) {
  char buffer[16];
  // The padded code takes 10 characters and a terminator, which fits the 16 bytes.
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(code));
  return buffer;
}

std::string with_code(std::string_view message, std::uint32_t code) {
  while (!message.empty()) {
    const char c = message.back();
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') break;
    message.remove_suffix(1);
  }
  // Tested after the trimming, so a message of blanks alone also gives just the code.
  if (message.empty()) return hex_code(code);
  std::string out(message);
  out += " (";
  out += hex_code(code);
  out += ')';
  return out;
}

std::string hresult_text(std::uint32_t code) { return error_text(system_message(code), code); }

// Error 5 becomes 0x80070005 first, the form the Linux system_message matches.
std::string win32_error_text(std::uint32_t error) { return hresult_text(hresult_from_win32(error)); }

std::string posix_object_name(std::string_view windows_name) {
  constexpr std::string_view LOCAL_PREFIX = "Local\\";
  // substr stops at the name's end, so a name shorter than the prefix is no error; case counts.
  if (windows_name.substr(0, LOCAL_PREFIX.size()) == LOCAL_PREFIX) windows_name.remove_prefix(LOCAL_PREFIX.size());
  std::string name = "/";
  // With the prefix already gone, "Local\A\B" gives "/A_B".
  for (char c : windows_name) name += (c == '\\' || c == '/') ? '_' : c;
  return name;
}

}  // namespace korvex_base::system
