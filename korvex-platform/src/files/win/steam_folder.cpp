// Windows: where the Steam client lives, from its registry value, or the
// folder it installs to by default.
#include "korvex/platform/files/steam.hpp"
#include "files/file_calls.hpp"
#include "system/win/windows.hpp"

namespace korvex_platform::platform {

std::optional<std::string> steam_configured_folder() {
  wchar_t buffer[1024] = {};
  DWORD size = sizeof buffer;
  LSTATUS status =
      ::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Valve\\Steam", L"SteamPath", RRF_RT_REG_SZ, nullptr, buffer, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return win::narrow_until_zero(buffer, 1024);
}

std::string steam_fallback_folder() { return std::string(DEFAULT_STEAM_FOLDER); }

}  // namespace korvex_platform::platform
