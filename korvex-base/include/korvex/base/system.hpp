// The few facts every layer asks the operating system for: this process's id
// and the system's texts of error codes. One interface, a Windows and a Linux
// implementation (src/win/, src/posix/), chosen by CMake.
//
//   korvex_base::system::hresult_text(0x80070005)   // Windows: "Access is denied. (0x80070005)"
//                                                   // Linux: "Permission denied"
//   korvex_base::system::errno_text(ENOENT)         // "No such file or directory"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_base::system {

// This process's id (GetCurrentProcessId / getpid).
std::uint32_t current_process_id() noexcept;

// A Win32 error number in its HRESULT form, 0x8007xxxx (0, and codes that are
// already HRESULTs, stay as they are).
constexpr std::uint32_t hresult_from_win32(std::uint32_t error) noexcept {
  return error == 0 || (error & 0x80000000u) ? error : ((error & 0xFFFFu) | 0x80070000u);
}

// "0x" and eight upper-case hexadecimal digits.
std::string hex_code(std::uint32_t code);

// The system's message for a code (an HRESULT or a Win32 error number), as the
// system words it, empty when the system has none. Windows asks FormatMessageW
// (a Win32 error in its HRESULT form also as the plain number, then in
// WinHTTP's table); Linux gives the C library's text (strerror) of the errno
// nearest to the few codes the platform layer gives there without a text.
std::string system_message(std::uint32_t code);

// An error as the system shows it to people: on Windows the message with its
// code (with_code); on Linux the message alone, since a Windows code means
// nothing there, and the code only when there is no message.
std::string error_text(std::string_view message, std::uint32_t code);

// The message with trailing white space removed, a blank and the code as
// hex_code gives it in parentheses; an empty message gives the code alone.
std::string with_code(std::string_view message, std::uint32_t code);

// The system's message for a code as error_text shows it: error_text(system_message(code), code),
// e.g. "Access is denied. (0x80070005)" on Windows, "Permission denied" on Linux.
std::string hresult_text(std::uint32_t code);

// hresult_text of a Win32 error number in its HRESULT form.
std::string win32_error_text(std::uint32_t error);

// The C library's description of an errno value (strerror), e.g. "No such
// file or directory".
std::string errno_text(int error);

// The name under which a named shared object (a mapping) lives on POSIX
// systems: "/" followed by the Windows name without its "Local\" prefix,
// every other "\" or "/" replaced by "_" ("Local\Korvex_Discovery" is
// "/Korvex_Discovery").
std::string posix_object_name(std::string_view windows_name);

}  // namespace korvex_base::system
