// Windows: environment values as they are set, and paths as text.
#include "korvex/base/utf16.hpp"
#include "platform.hpp"
#include "system/win/windows.hpp"

namespace korvex_platform::platform {

namespace {

bool is_whole_utf16(std::wstring_view units) {
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    if (korvex_base::utf16::is_low_surrogate(unit)) return false;
    if (!korvex_base::utf16::is_high_surrogate(unit)) continue;
    if (i + 1 == units.size() || !korvex_base::utf16::is_low_surrogate(units[i + 1])) return false;
    ++i;
  }
  return true;
}

}  // namespace

std::optional<std::string> environment_value(std::string_view name) {
  const std::wstring key = korvex_base::utf16::to_wide(name);
  std::wstring value;
  // The value may change between the two calls: ask again until it fits.
  for (int attempt = 0; attempt < 8; ++attempt) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD needed = ::GetEnvironmentVariableW(key.c_str(), nullptr, 0);
    if (needed == 0) {
      // An empty value gives 0 too, without an error.
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    value.assign(needed, L'\0');
    ::SetLastError(ERROR_SUCCESS);
    const DWORD got = ::GetEnvironmentVariableW(key.c_str(), value.data(), needed);
    if (got == 0 && ::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    if (got < needed) {
      value.resize(got);
      if (!is_whole_utf16(value)) return std::nullopt;
      return korvex_base::utf16::from_wide(value);
    }
  }
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return korvex_base::utf16::from_wide(path.native()); }

}  // namespace korvex_platform::platform
