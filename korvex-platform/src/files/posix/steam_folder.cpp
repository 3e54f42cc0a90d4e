// Linux: where the Steam client lives, from the link it keeps in the user's
// home, or the folder it installs to by default.
#include "files/file_calls.hpp"

#include <filesystem>
#include <system_error>

namespace korvex_platform::platform {

std::optional<std::string> steam_configured_folder() {
  // The client keeps ~/.steam/steam pointing at its install, as the registry
  // value does on Windows.
  auto home = environment("HOME");
  if (!home) return std::nullopt;
  std::string folder = *home + "/.steam/steam";
  std::error_code error;
  if (!std::filesystem::exists(folder, error)) return std::nullopt;
  return folder;
}

std::string steam_fallback_folder() {
  if (auto data = environment("XDG_DATA_HOME")) return *data + "/Steam";
  if (auto home = environment("HOME")) return *home + "/.local/share/Steam";
  return "/nonexistent/Steam";
}

}  // namespace korvex_platform::platform
