// UTF-8 <-> wchar_t strings, for the calls of the Windows API (where wchar_t is
// a UTF-16 unit). A thin adapter of korvex/base/utf16.hpp, with its rules; it
// exists in the Windows build only.
//
//   ::CreateFileW(korvex_base::utf16::to_wide(path).c_str(), ...);
#pragma once

#if !defined(_WIN32)
#error "korvex/base/wide.hpp is for Windows, where wchar_t is a UTF-16 unit"
#endif

#include <string>
#include <string_view>

namespace korvex_base::utf16 {

// UTF-8 to UTF-16 units; ill-formed bytes become U+FFFD.
std::wstring to_wide(std::string_view utf8);

// UTF-16 units to UTF-8; every unpaired surrogate becomes U+FFFD.
std::string from_wide(std::wstring_view units);

}  // namespace korvex_base::utf16
