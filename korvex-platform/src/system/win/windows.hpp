// Helpers shared by the Windows implementation files.
#pragma once

#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"
#include "korvex/platform/error.hpp"

#include <windows.h>

#include <string>
#include <string_view>

namespace korvex_platform::win {

// The units up to the first zero, at most `capacity`.
inline std::string narrow_until_zero(const wchar_t* units, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && units[n] != 0) ++n;
  return korvex_base::utf16::from_wide(std::wstring_view(units, n));
}

// The WindowsError of a Win32 error number.
inline WindowsError win32_error(DWORD error) {
  return WindowsError{korvex_base::system::hresult_from_win32(error), std::nullopt};
}

// A process handle that is closed on every path (a failing close is ignored).
class Handle {
 public:
  explicit Handle(HANDLE handle = nullptr) : handle_(handle) {}
  ~Handle() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  // Closes the handle now.
  void close() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_;
};

}  // namespace korvex_platform::win
