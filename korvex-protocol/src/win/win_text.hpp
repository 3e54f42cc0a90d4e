// UTF-8 <-> UTF-16 and the system's descriptions of error codes.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "korvex/protocol/error.hpp"

namespace korvex_protocol::win {

std::wstring to_wide(std::string_view text);
std::string to_utf8(std::wstring_view text);
// The system's message for a Win32 error code with trailing white space removed,
// a blank and the code in its HRESULT form ("Access is denied. (0x80070005)").
SystemError system_error(DWORD code);

}  // namespace korvex_protocol::win
