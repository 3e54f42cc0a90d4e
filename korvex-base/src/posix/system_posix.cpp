// Linux: the process id and the C library's error texts, also for the few
// Windows codes the platform layer gives here without a text of its own.
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "korvex/base/system.hpp"

namespace korvex_base::system {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

std::string system_message(std::uint32_t code) {
  switch (code) {
    case 0x80070005: return errno_text(EACCES);   // ERROR_ACCESS_DENIED
    case 0x80070057: return errno_text(EINVAL);   // ERROR_INVALID_PARAMETER
    case 0x80070002: return errno_text(ENOENT);   // ERROR_FILE_NOT_FOUND
    case 0x80004005: return "Unspecified error";  // E_FAIL, which no errno stands for
    default: return {};
  }
}

std::string error_text(std::string_view message, std::uint32_t code) {
  while (!message.empty()) {
    const char c = message.back();
    if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') break;
    message.remove_suffix(1);
  }
  if (message.empty()) return hex_code(code);
  return std::string(message);
}

std::string errno_text(int error) {
  char buffer[256];
  // The GNU form returns the text (which may or may not live in the buffer).
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace korvex_base::system
