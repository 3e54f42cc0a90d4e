// Windows: environment variables through _wputenv_s, which keeps the C
// library's copy and the process's own block alike.
#include <stdlib.h>
#include <windows.h>

#include "korvex/base/wide.hpp"
#include "korvex/testing/environment.hpp"

namespace korvex_testing {

std::optional<std::string> read_variable(const std::string& name) {
  const std::wstring key = korvex_base::utf16::to_wide(name);
  const DWORD needed = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD got = ::GetEnvironmentVariableW(key.c_str(), value.data(), needed);
  value.resize(got < needed ? got : 0);
  return korvex_base::utf16::from_wide(value);
}

void write_variable(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring key = korvex_base::utf16::to_wide(name);
  if (!value) {
    ::_wputenv_s(key.c_str(), L"");  // an empty value removes it from the C library's copy
    ::SetEnvironmentVariableW(key.c_str(), nullptr);
    return;
  }
  const std::wstring text = korvex_base::utf16::to_wide(*value);
  ::_wputenv_s(key.c_str(), text.c_str());
  ::SetEnvironmentVariableW(key.c_str(), text.c_str());  // the C library drops empty values; the system keeps them
}

// wine's ntdll exports its version; Windows' doesn't.
bool under_wine() {
  const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

}  // namespace korvex_testing
