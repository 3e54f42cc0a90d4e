// The games list: each router's line (detection, the build check against
// `tested_builds`, the setup state), sorted by name, then the Steam games no
// router took, minus Steam's own tools and runtimes.
#include "korvex/core/setup/my_games.hpp"

#include <fmt/format.h>

#include <array>
#include <set>

#include "games/name_order.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/base/text.hpp"

namespace files = korvex_platform::files;

namespace korvex_core::setup {

namespace {

// Builds the player's list in two passes over the games. The first takes each router that isn't
// built in, detects its game, checks the build and, only when that is accepted, asks for the setup
// state. Games found through Steam leave their app id in `taken`, which the second pass uses to
// list only what no router claimed. Failures end up as a status on a line, so one game's trouble
// doesn't stop the others.
constexpr std::string_view EXE_NOT_FOUND = "{} wasn't found where the game is installed";
constexpr std::string_view EXE_UNREADABLE = "{}: {}";
constexpr std::string_view UNTESTED_BUILD =
    "this version of {} wasn't tested with the router; its blocks are off until the router is updated";

// Steam's shared redistributables.
constexpr std::uint32_t STEAM_REDISTRIBUTABLES = 228980;
// Steam's own tools and runtimes, listed under names holding these.
constexpr std::array<std::string_view, 4> STEAM_TOOL_NAMES = {"Redistributable", "Steamworks", "Proton",
                                                              "Steam Linux Runtime"};

GameStatus status(GameStatusKind kind) { return {kind, {}, {}}; }
GameStatus mismatch(std::string sentence) { return {GameStatusKind::VersionMismatch, std::move(sentence), {}}; }

// The build check: none when the build is accepted, else the mismatch.
std::optional<GameStatus> check_build(const manifest::RouterInfo& router, const std::filesystem::path& location) {
  // A router that names no tested builds, or no executable to check, accepts the game as it is,
  // without a file being looked for or read.
  if (router.tested_builds.empty() || !router.game_exe) return std::nullopt;
  const std::string& exe_name = *router.game_exe;
  const auto exe = games::find_file(location, exe_name, games::EXECUTABLE_DEPTH);
  if (!exe) return mismatch(fmt::format(EXE_NOT_FOUND, exe_name));
  const auto digest = games::file_sha256(*exe);
  // An executable that can't be read counts as a mismatch: without a digest there is nothing to
  // show that the build was tested.
  if (!digest) return mismatch(fmt::format(EXE_UNREADABLE, files::display_path(*exe), digest.error()));
  for (const std::string& tested : router.tested_builds) {
    // Hex digits compare without regard to case, so `AB12` in a manifest matches a digest of
    // `ab12`. One match among the tested builds is enough.
    if (korvex_base::text::ascii_iequal(tested, *digest)) return std::nullopt;
  }
  return mismatch(fmt::format(UNTESTED_BUILD, exe_name));
}

// The setup state of a found game whose build is accepted.
GameStatus setup_status(const registry::RouterRegistry& registry, const manifest::RouterInfo& router,
                        const setup::ProgramFolders& program, const std::filesystem::path& location) {
  if (!router.setup) return status(GameStatusKind::Ready);
  const auto placeholders =
      setup::Placeholders::make(program, registry, router.id, korvex_platform::files::utf8_from_path(location));
  auto state = setup::check_installed(*router.setup, placeholders, setup::process_variable);
  switch (state.kind) {
    case setup::InstallKind::installed: return status(GameStatusKind::Ready);
    case setup::InstallKind::missing: return {GameStatusKind::NeedsModLoader, {}, std::move(state.missing)};
    // Nothing is missing, yet `installed_when` didn't hold either: the recipe can run but hasn't
    // taken effect, which is NeedsSetup below.
    case setup::InstallKind::nothing_missing: break;
  }
  return status(GameStatusKind::NeedsSetup);
}

bool is_steam_tool(const games::SteamGame& game) {
  if (game.app_id == STEAM_REDISTRIBUTABLES) return true;
  for (std::string_view word : STEAM_TOOL_NAMES) {
    // The word may stand anywhere in the name, but its case must match: `Proton Experimental` is
    // taken for a tool through `Proton`.
    if (game.name.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

std::string_view status_word(GameStatusKind kind) {
  switch (kind) {
    case GameStatusKind::Ready: return "Ready";
    case GameStatusKind::NotInstalled: return "Not installed";
    case GameStatusKind::VersionMismatch: return "Version mismatch";
    case GameStatusKind::NotSupportedYet: return "Not supported yet";
    case GameStatusKind::NeedsModLoader: return "Needs a mod loader";
    case GameStatusKind::NeedsSetup: return "Needs setup";
  }
  // Reached only by a value outside the enumerators. With no `default` in the switch, a compiler
  // can warn when a new kind has no word.
  return "Not installed";
}

std::vector<MyGame> my_games(const registry::RouterRegistry& registry, const std::vector<games::SteamGame>& steam,
                             const setup::ProgramFolders& program, const games::PathExpander& expand) {
  std::vector<MyGame> lines;
  std::set<std::uint32_t> taken;
  for (const auto& [id, router] : registry.routers) {
    if (router.link.protocol == manifest::Protocol::builtin) continue;
    // The line starts as not installed, with Path and 0 filling the fields that detection sets.
    // When no game is found it goes into the list just so.
    MyGame line{status(GameStatusKind::NotInstalled), router.name, id, std::nullopt, games::FoundBy::Path, 0};
    const auto game = games::detect_game(router, steam, expand);
    if (!game) {
      lines.push_back(std::move(line));
      continue;
    }
    // The app id is claimed only when Steam was how the game was found.
    if (game->found_by == games::FoundBy::Steam) taken.insert(game->app_id);
    line.location = game->location;
    line.found_by = game->found_by;
    line.app_id = game->app_id;
    auto rejected = check_build(router, game->location);
    // A rejected build hides the setup state: `setup_status` isn't called, and the line carries
    // the mismatch sentence instead.
    line.status = rejected ? std::move(*rejected) : setup_status(registry, router, program, game->location);
    lines.push_back(std::move(line));
  }
  // Sorting comes before the Steam games are added, so routers' lines stay together at the top and
  // the rest keep the order of `steam`.
  games::sort_by_lower_name(lines, [](const MyGame& line) -> const std::string& { return line.name; });

  for (const games::SteamGame& game : steam) {
    if (!game.fully_installed || taken.contains(game.app_id) || is_steam_tool(game)) continue;
    lines.push_back({status(GameStatusKind::NotSupportedYet), game.name, std::nullopt, game.install_dir,
                     games::FoundBy::Steam, game.app_id});
  }
  return lines;
}

}  // namespace korvex_core::setup
