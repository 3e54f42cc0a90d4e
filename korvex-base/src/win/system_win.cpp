// Windows: the process id, FormatMessageW and the C runtime's error texts.
#include <windows.h>

#include <cstring>

#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"

namespace korvex_base::system {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(::GetCurrentProcessId()); }

// Gives an empty string when no table has a text for the code.
std::string system_message(std::uint32_t code) {
  // With ALLOCATE_BUFFER the call stores a pointer to its own memory, hence the address of buffer
  // behind the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 as they are,
  // since no arguments are passed.
  constexpr DWORD FLAGS = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
  wchar_t* buffer = nullptr;
  DWORD n = ::FormatMessageW(FLAGS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                             nullptr);
  // For example, 0x80070005 is retried as 5.
  if (n == 0 && (code & 0xFFFF0000u) == 0x80070000u) {
    // Win32 errors in their HRESULT form: the plain number, then the WinHTTP table.
    const DWORD plain = code & 0xFFFFu;
    n = ::FormatMessageW(FLAGS | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, plain, 0, reinterpret_cast<LPWSTR>(&buffer), 0,
                         nullptr);
    if (n == 0) {
      // Finds the module only if the process has loaded it already, and takes no reference, so
      // there is nothing to release.
      if (HMODULE winhttp = ::GetModuleHandleW(L"winhttp.dll")) {
        n = ::FormatMessageW(FLAGS | FORMAT_MESSAGE_FROM_HMODULE, winhttp, plain, 0, reinterpret_cast<LPWSTR>(&buffer),
                             0, nullptr);
      }
    }
  }
  if (n == 0 || buffer == nullptr) return {};
  std::string message = utf16::from_wide(std::wstring_view(buffer, n));
  ::LocalFree(buffer);
  return message;
}

std::string error_text(std::string_view message, std::uint32_t code) { return with_code(message, code); }

// The text is written to a local buffer, so threads do not share it.
std::string errno_text(int error) {
  char buffer[256];
  if (strerror_s(buffer, sizeof buffer, error) != 0) return "Unknown error";
  return buffer;
}

}  // namespace korvex_base::system
