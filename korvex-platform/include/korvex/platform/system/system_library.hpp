// Windows only: functions exported by the system's own libraries (d3d12.dll,
// dxgi.dll, d3d11.dll, d3dcompiler_47.dll), loaded when first needed.
//
// The library is looked for in the system folder alone. A bare name handed to
// LoadLibrary is also looked for beside the program, in the current folder and
// along PATH, so a file planted there under a system library's name (or the
// name of one this Windows lacks) would run inside the process.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/error.hpp"

namespace korvex_platform {

// The exported function `name` of the system library `library` (a file name
// without a folder). The library stays loaded for the process; its absence
// from the system folder, or the function's absence from it, is the system's
// error.
korvex::Result<void*, WindowsError> system_library_function(const wchar_t* library, const char* name);

// The same, as a pointer to the function type F.
template <class F>
korvex::Result<F*, WindowsError> system_function(const wchar_t* library, const char* name) {
  auto function = system_library_function(library, name);
  if (!function) return korvex::Err<WindowsError>{function.error()};
  return reinterpret_cast<F*>(*function);
}

}  // namespace korvex_platform
