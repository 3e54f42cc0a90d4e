// FormatMessageW, as the system words its messages.
#include <windows.h>

#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"

#include <gtest/gtest.h>

namespace {

namespace sys = korvex_base::system;

// The system's own text of a Win32 error, asked for directly.
std::string format_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address in
  // buffer, hence the cast of a pointer to the pointer. IGNORE_INSERTS leaves marks such as %1
  // unfilled, as no arguments are passed.
  const DWORD n =
      ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  // n counts characters without the closing null; a failed call returns 0 and gives empty text.
  std::string text = n > 0 ? korvex_base::utf16::from_wide(std::wstring_view(buffer, n)) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  return text;
}

TEST(SystemWin, Win32ErrorsInTheirHresultFormHaveTheSystemsText) {
  for (DWORD code : {ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND}) {
    const std::string expected = sys::with_code(format_message(code), sys::hresult_from_win32(code));
    EXPECT_EQ(sys::win32_error_text(code), expected) << code;
    EXPECT_EQ(sys::system_message(sys::hresult_from_win32(code)).empty(), false) << code;
  }
}

TEST(SystemWin, AnErrorIsShownWithItsCode) {
  // The message's closing line break goes before the code is added. 0x80070005 is Win32 error 5 as
  // an HRESULT.
  EXPECT_EQ(sys::error_text("Access is denied.\r\n", 0x80070005), "Access is denied. (0x80070005)");
  // Without a text the code stands alone, without parentheses.
  EXPECT_EQ(sys::error_text("", 0xFFFFFFFF), "0xFFFFFFFF");
}

TEST(SystemWin, TheProcessIdIsWindows) { EXPECT_EQ(sys::current_process_id(), ::GetCurrentProcessId()); }

}  // namespace
