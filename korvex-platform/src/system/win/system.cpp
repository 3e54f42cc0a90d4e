// Windows: what every area uses, errors as WindowsError values, thread names
// and the separator of paths given to the shell.
#include "korvex/base/wide.hpp"
#include "platform.hpp"
#include "system/win/windows.hpp"

namespace korvex_platform {

WindowsError last_error() { return win::win32_error(::GetLastError()); }

}  // namespace korvex_platform

namespace korvex_platform::platform {

void name_this_thread(const char* name) {
  // SetThreadDescription arrived with Windows 10 1607; look it up so that older
  // systems (and wine) simply go without names.
  using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const auto set_description = reinterpret_cast<SetDescription>(
      reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "SetThreadDescription")));
  if (set_description != nullptr) set_description(::GetCurrentThread(), korvex_base::utf16::to_wide(name).c_str());
}

bool uses_backslash_paths() { return true; }

}  // namespace korvex_platform::platform
