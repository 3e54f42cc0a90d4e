// The text of a Windows error as the system shows errors (its description, or
// the system's text of the code; on Windows with the code).
#include "korvex/platform/error.hpp"

#include "korvex/base/system.hpp"

namespace korvex_platform {

std::string WindowsError::text() const {
  return korvex_base::system::error_text(description ? *description : korvex_base::system::system_message(code), code);
}

}  // namespace korvex_platform
