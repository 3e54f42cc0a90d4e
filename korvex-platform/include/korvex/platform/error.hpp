// WindowsError: the error value of every failed system call of the platform layer.
//
// On Windows it carries the call's HRESULT (a Win32 error in its 0x8007xxxx form,
// an NT status with the bit 0x10000000 added, a performance-counter status as is)
// and, when the failing call attached one, a description. On Linux the same shape
// carries the nearest Win32 code and the C library's description of errno, so that
// callers word one line for both systems and test the same codes; the text
// shown there is the system's own, without the Windows code.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex_platform {

struct WindowsError {
  std::uint32_t code = 0;
  std::optional<std::string> description;

  // The attached description, or the system's message for the code, with
  // trailing white space removed, as korvex_base::system::error_text shows it:
  // on Windows followed by a blank and "(0x" plus eight upper-case hex digits
  // ")"; on Linux alone; with no message, the code alone in that form.
  std::string text() const;

  bool operator==(const WindowsError&) const = default;
};

// HRESULT codes the platform layer produces or tests for.
inline constexpr std::uint32_t ACCESS_DENIED = 0x80070005;        // ERROR_ACCESS_DENIED
inline constexpr std::uint32_t INVALID_PARAMETER = 0x80070057;    // ERROR_INVALID_PARAMETER
inline constexpr std::uint32_t FILE_NOT_FOUND = 0x80070002;       // ERROR_FILE_NOT_FOUND
inline constexpr std::uint32_t UNSPECIFIED_FAILURE = 0x80004005;  // E_FAIL

// An NT status in its HRESULT form.
constexpr std::uint32_t hresult_from_nt(std::uint32_t status) { return status | 0x10000000u; }

// The error of the calling thread's last failed system call (GetLastError on
// Windows, errno on Linux).
WindowsError last_error();

}  // namespace korvex_platform
