// The Steam games of this PC: the library folders listed in the Steam
// folder's steamapps/libraryfolders.vdf, and the app manifests
// (appmanifest_*.acf) in each library's steamapps folder. Steam's files are
// outside input: any of them that is missing, not a regular file, bigger than
// 16 MB, not UTF-8 or not KeyValues counts as absent, and reading goes on with
// the rest. Nothing is cached and nothing is written.
//
//   auto steam = korvex_platform::steam_folder();
//   std::vector<SteamGame> games = steam ? steam_games(path_from_utf8(*steam)) : {};
//   // hand `games` to every detection of this operation
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_core::games {

// One installed Steam app, from its app manifest.
struct SteamGame {
  std::string name;                   // the manifest's name, else its installdir
  std::filesystem::path install_dir;  // {library}/steamapps/common/{installdir}; not tested to exist
  std::string build_id;               // the manifest's buildid as written; empty without one
  std::uint32_t app_id = 0;
  bool fully_installed = false;  // bit 2 (value 4) of StateFlags
  bool operator==(const SteamGame&) const = default;
};

// The library folders: the Steam folder first, then each library that
// libraryfolders.vdf lists and that isn't the same folder as one before it
// (compared with "\" as "/", trailing "/" dropped, in Unicode lower case; the
// form seen first stays). Never fails.
std::vector<std::filesystem::path> steam_library_folders(const std::filesystem::path& steam_folder);

// The game of an app manifest's text found in `library`; none when the text
// isn't KeyValues, has no AppState group, or lacks a text installdir or an
// appid that reads as an unsigned 32-bit number.
std::optional<SteamGame> read_app_manifest(std::string_view text, const std::filesystem::path& library);

// Every game of every library, sorted by name in Unicode lower case, byte by
// byte; games with equal names keep the order found. Never fails.
std::vector<SteamGame> steam_games(const std::filesystem::path& steam_folder);

// The install folders of the fully installed games, in list order.
std::vector<std::filesystem::path> collect_detected_game_folders(const std::vector<SteamGame>& games);

}  // namespace korvex_core::games
