// Windows: system libraries loaded from the system folder only.
#include "korvex/platform/system/system_library.hpp"

#include "korvex/platform/fail.hpp"
#include "system/win/windows.hpp"

namespace korvex_platform {

// Loads a library from the system folder alone and returns the address of one of its exports; the
// module is not freed, so that the address stays valid for the caller.
korvex::Result<void*, WindowsError> system_library_function(const wchar_t* library, const char* name) {
  HMODULE module = ::LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (module == nullptr) return fail(last_error());
  FARPROC function = ::GetProcAddress(module, name);
  if (function == nullptr) return fail(last_error());
  return reinterpret_cast<void*>(function);
}

}  // namespace korvex_platform
