// Where Steam is: the configured folder, else the usual one, when it holds
// steamapps.
#include "korvex/platform/files/steam.hpp"

#include "korvex/platform/files/files.hpp"
#include "files/file_calls.hpp"

#include <system_error>

namespace korvex_platform {

std::optional<std::string> steam_folder_from(const std::optional<std::string>& configured, std::string_view fallback) {
  std::string folder = configured ? *configured : std::string(fallback);
  std::error_code error;
  if (!std::filesystem::is_directory(files::path_from_utf8(folder) / "steamapps", error)) return std::nullopt;
  return folder;
}

std::optional<std::string> steam_folder() {
  return steam_folder_from(platform::steam_configured_folder(), platform::steam_fallback_folder());
}

}  // namespace korvex_platform
