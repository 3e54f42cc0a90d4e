// Windows: the program's arguments in UTF-16 as the system keeps them
// (GetCommandLineW split by CommandLineToArgvW), whatever the ANSI code page;
// argv, which the C runtime has already turned into that code page, is unused.
// The program's file comes from GetModuleFileNameW.
#include "korvex/platform/processes/program.hpp"
#include "system/win/windows.hpp"

#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace korvex_platform {

korvex::Result<std::vector<std::string>, std::size_t> program_arguments(int, char**) {
  int count = 0;
  wchar_t** words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::u16string> units;
  if (words != nullptr) {
    for (int i = 1; i < count; ++i) {
      const wchar_t* word = words[i];
      std::size_t length = 0;
      while (word[length] != 0) ++length;
      units.emplace_back(reinterpret_cast<const char16_t*>(word), length);
    }
    ::LocalFree(words);
  }
  return arguments_from_utf16(units);
}

void binary_standard_streams() {
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
}

std::optional<std::filesystem::path> program_file() {
  std::wstring units(512, L'\0');
  for (int tries = 0; tries < 8; ++tries) {
    DWORD length = ::GetModuleFileNameW(nullptr, units.data(), static_cast<DWORD>(units.size()));
    if (length == 0) return std::nullopt;
    if (length < units.size()) {
      units.resize(length);
      return std::filesystem::path(units);
    }
    units.resize(units.size() * 2);
  }
  return std::nullopt;
}

}  // namespace korvex_platform
