// Where the Steam client keeps its library.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvex_platform {

// The Steam folder, only when a "steamapps" folder exists inside it; none
// otherwise. Windows: the SteamPath value of HKCU\Software\Valve\Steam, else
// "C:\Program Files (x86)\Steam". Linux: the client's ~/.steam/steam when it
// exists, else ${XDG_DATA_HOME:-~/.local/share}/Steam. The text is returned as
// read; nothing in it is normalized.
std::optional<std::string> steam_folder();

// The Windows fallback folder.
inline constexpr std::string_view DEFAULT_STEAM_FOLDER = "C:\\Program Files (x86)\\Steam";

// The configured folder when there is one, else the fallback; given only when
// it holds a "steamapps" folder.
std::optional<std::string> steam_folder_from(const std::optional<std::string>& configured, std::string_view fallback);

}  // namespace korvex_platform
