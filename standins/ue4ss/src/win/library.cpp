// Mod libraries on Windows, through LoadLibraryW.
#include "library.hpp"

#include <windows.h>

#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"

namespace ue4ss_standin {

// Maps the three library operations onto Win32 calls, passing the HMODULE around as a plain
// pointer.
void* open_library(const std::string& path, std::string& problem) {
  HMODULE library = LoadLibraryW(korvex_base::utf16::to_wide(path).c_str());
  // GetLastError is read straight after the failed load, before another call can replace its
  // value.
  if (!library) problem = korvex_base::system::win32_error_text(GetLastError());
  return reinterpret_cast<void*>(library);
}

void* library_function(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void close_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

}  // namespace ue4ss_standin
