// Detecting a router's game (through the Steam games list or its detection
// paths), its folder, and the id of the build installed there.
#include "korvex/core/games/detect.hpp"

#include <fmt/format.h>

#include <system_error>

#include "korvex/platform/files/files.hpp"

namespace korvex_core::games {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view STEAM_BUILD = "steam:{}:{}";
// "sha256:" and the first 16 hexadecimal digits.
constexpr std::size_t SHORT_DIGEST = FILE_DIGEST_PREFIX.size() + 16;

// The router's Steam app: [router.detect]'s, else [router.launch]'s.
std::optional<std::uint32_t> steam_app_of(const manifest::RouterInfo& router) {
  // The detect section wins when both name an app, and detect_game and build_id both ask here, so
  // they agree on which app it is.
  if (router.detect && router.detect->steam_app) return router.detect->steam_app;
  if (router.launch && router.launch->steam_app) return router.launch->steam_app;
  return std::nullopt;
}

// The detection paths, else the launch `exe` alone.
std::vector<std::string> candidates_of(const manifest::RouterInfo& router) {
  // An empty path list counts as none given, so the launch exe is still tried.
  if (router.detect && !router.detect->paths.empty()) return router.detect->paths;
  if (router.launch && router.launch->exe) return {*router.launch->exe};
  return {};
}

}  // namespace

std::optional<DetectedGame> detect_game(const manifest::RouterInfo& router, const std::vector<SteamGame>& steam,
                                        const PathExpander& expand) {
  if (const auto app = steam_app_of(router)) {
    for (const SteamGame& game : steam) {
      // An app that is listed but not fully installed is passed over.
      if (game.app_id == *app && game.fully_installed) return DetectedGame{FoundBy::Steam, *app, game.install_dir};
    }
    // Once an app is named, Steam alone decides; the detection paths aren't tried as a fallback.
    return std::nullopt;
  }
  for (const std::string& candidate : candidates_of(router)) {
    const auto expanded = expand(candidate);
    // A candidate that can't be expanded is skipped, and the next one is tried.
    if (!expanded) continue;
    fs::path location = korvex_platform::files::path_from_utf8(*expanded);
    std::error_code error;
    // The first existing candidate wins, so their order matters. The error_code form keeps a
    // failed check from throwing and treats it as not found.
    if (fs::exists(location, error)) return DetectedGame{FoundBy::Path, 0, std::move(location)};
  }
  return std::nullopt;
}

// A file gives its parent, so /games/a/a.exe becomes /games/a. A folder, or a path whose status
// can't be read, comes back unchanged.
fs::path folder_of_location(const fs::path& location) {
  std::error_code error;
  const fs::file_status status = fs::status(location, error);
  const bool is_file = !error && fs::exists(status) && !fs::is_directory(status);
  return is_file && location.has_parent_path() ? location.parent_path() : location;
}

std::optional<fs::path> game_folder(const manifest::RouterInfo& router, const std::vector<SteamGame>& steam,
                                    const PathExpander& expand) {
  const auto game = detect_game(router, steam, expand);
  if (!game) return std::nullopt;
  return folder_of_location(game->location);
}

// An empty string means that no id could be worked out.
std::string build_id(const manifest::RouterInfo& router, const std::vector<SteamGame>& steam,
                     const std::optional<fs::path>& location) {
  if (const auto app = steam_app_of(router)) {
    for (const SteamGame& game : steam) {
      // App 10 with build 77 gives "steam:10:77". Unlike detect_game, this doesn't ask for a full
      // install. An app missing from the list falls through to the digest of the executable.
      if (game.app_id == *app) return fmt::format(STEAM_BUILD, *app, game.build_id);
    }
  }
  if (!location || !router.game_exe) return {};
  // The location may be the executable itself or a folder, so it is reduced to a folder before the
  // search.
  const auto exe = find_file(folder_of_location(*location), *router.game_exe, EXECUTABLE_DEPTH);
  if (!exe) return {};
  auto digest = file_sha256(*exe);
  if (!digest) return {};
  return digest->substr(0, SHORT_DIGEST);
}

}  // namespace korvex_core::games
