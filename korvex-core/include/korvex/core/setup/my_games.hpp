// The games list the player sees: a line for the game of each installed
// router that has one (found or not, a tested build or not, set up or not),
// sorted by name, then a line for each other fully installed Steam game, for
// which no router exists yet. It reads the file system only (detection, the
// executable's digest, the setup recipe's paths) and never fails.
//
//   auto expand = [&](std::string_view text) { return setup::expand_program_folders(program, text); };
//   for (const MyGame& game : my_games(registry, steam, program, expand))
//     show(game.name, status_word(game.status.kind), status_detail(game.status));
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/core/games/detect.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/core/setup/install_state.hpp"

namespace korvex_core::setup {

enum class GameStatusKind : std::uint8_t {
  Ready = 0,            // found, an accepted build, set up (or nothing to set up)
  NotInstalled = 1,     // the router's game wasn't found
  VersionMismatch = 2,  // found, but its executable is missing, unreadable or not a tested build
  NotSupportedYet = 3,  // an installed Steam game that no router found
  NeedsModLoader = 4,   // not set up, and requirements the player installs by hand are missing
  NeedsSetup = 5,       // not set up, and every requirement is there
};

// The status of a line with its detail: the sentence of a VersionMismatch,
// the missing requirements of NeedsModLoader, nothing for the others.
struct GameStatus {
  GameStatusKind kind = GameStatusKind::NotInstalled;
  std::string mismatch;                     // VersionMismatch only
  std::vector<MissingRequirement> missing;  // NeedsModLoader only
  bool operator==(const GameStatus&) const = default;
};

// The word shown for each status ("Ready", "Not installed", ...).
std::string_view status_word(GameStatusKind kind);

struct MyGame {
  GameStatus status;
  std::string name;                               // the router's name, or the Steam app's
  std::optional<std::string> router;              // none for a Steam game without router
  std::optional<std::filesystem::path> location;  // where it was found; none when not found
  games::FoundBy found_by = games::FoundBy::Path;
  std::uint32_t app_id = 0;  // the Steam app when found through Steam
  bool operator==(const MyGame&) const = default;
};

// The games list. `expand` expands detection paths, as for detect_game.
std::vector<MyGame> my_games(const registry::RouterRegistry& registry, const std::vector<games::SteamGame>& steam,
                             const ProgramFolders& program, const games::PathExpander& expand);

}  // namespace korvex_core::setup
