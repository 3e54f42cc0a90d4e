// Helpers shared by the Windows implementation files.
#pragma once

#include "korvex/win/error.hpp"
#include "korvex/win/text.hpp"

#include <windows.h>

#include <string>
#include <string_view>

namespace korvex_win::win {

// A zero-terminated UTF-16 string of UTF-8 text.
inline std::wstring wide(std::string_view utf8) {
  std::u16string units = text::utf16_from_utf8(utf8);
  return std::wstring(units.begin(), units.end());
}

// UTF-8 of UTF-16 units; unpaired surrogates become U+FFFD.
inline std::string narrow(const wchar_t* units, std::size_t count) {
  return text::utf8_from_utf16(std::u16string_view(reinterpret_cast<const char16_t*>(units), count));
}

// The units up to the first zero, at most `capacity`.
inline std::string narrow_until_zero(const wchar_t* units, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && units[n] != 0) ++n;
  return narrow(units, n);
}

// The WindowsError of a Win32 error number.
inline WindowsError win32_error(DWORD error) { return WindowsError{hresult_from_win32(error), std::nullopt}; }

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

 private:
  HANDLE handle_;
};

}  // namespace korvex_win::win
