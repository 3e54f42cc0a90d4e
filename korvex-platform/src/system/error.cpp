// The text of a Windows error: its description with the code, or the
// system's text of the HRESULT.
#include "korvex/platform/error.hpp"

#include "korvex/base/system.hpp"

namespace korvex_platform {

std::string WindowsError::text() const {
  if (description) return korvex_base::system::with_code(*description, code);
  return korvex_base::system::hresult_text(code);
}

}  // namespace korvex_platform
