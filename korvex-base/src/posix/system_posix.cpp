// Linux: the process id, the C library's error texts, and the Windows words of
// the few codes the platform layer gives here.
#include <unistd.h>

#include <cstring>

#include "korvex/base/system.hpp"

namespace korvex_base::system {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::getpid()); }

std::string system_message(std::uint32_t code) {
  switch (code) {
    case 0x80070005: return "Access is denied.";                           // ERROR_ACCESS_DENIED
    case 0x80070057: return "The parameter is incorrect.";                 // ERROR_INVALID_PARAMETER
    case 0x80070002: return "The system cannot find the file specified.";  // ERROR_FILE_NOT_FOUND
    case 0x80004005: return "Unspecified error";                           // E_FAIL
    default: return {};
  }
}

std::string errno_text(int error) {
  char buffer[256];
  // The GNU form returns the text (which may or may not live in the buffer).
  return strerror_r(error, buffer, sizeof buffer);
}

}  // namespace korvex_base::system
