// Helpers shared by the Linux implementation files of every area.
#pragma once

#include "korvex/platform/error.hpp"

namespace korvex_platform {

// The WindowsError of an errno value: the nearest Win32 code and the C library's text.
WindowsError errno_error(int error);

}  // namespace korvex_platform
