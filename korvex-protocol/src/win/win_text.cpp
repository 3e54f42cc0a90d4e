/*
 * Converts text between UTF-8 and UTF-16 and turns Win32 error codes into a SystemError. Both
 * conversions call the system twice, first for the length and then to fill a string of that size,
 * and give an empty string when the first call fails. system_error sends the system's UTF-16
 * message through to_utf8.
 */
#include "win_text.hpp"

#include <cstdio>

namespace korvex_protocol::win {

std::wstring to_wide(std::string_view text) {
  // The system call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

SystemError system_error(DWORD code) {
  // Code 5 becomes 0x80070005, while 0 stays 0 and so remains a success code.
  const std::uint32_t hresult = code == 0 ? 0u : (0x80070000u | (code & 0xFFFFu));
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", hresult);
  wchar_t* buffer = nullptr;
  // The system allocates the buffer, hence the pointer to a pointer and the LocalFree below.
  // Inserts such as %1 stay as text, since no arguments are passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
  std::string message;
  if (n > 0 && buffer != nullptr) message = to_utf8(std::wstring_view(buffer, n));
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == ' ' || message.back() == '\r' || message.back() == '\n' ||
                              message.back() == '\t')) {
    message.pop_back();
  }
  SystemError error;
  error.code = hresult;
  error.description = message.empty() ? std::string(hex) : message + " (" + hex + ")";
  return error;
}

}  // namespace korvex_protocol::win
