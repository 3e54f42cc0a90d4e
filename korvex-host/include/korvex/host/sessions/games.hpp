// The games of the installed routers on this PC, as the sessions node and the
// command-line tool see them: the Steam games and program folders detection
// works with (`game_locations`), and the detection itself (`detect_games`).
// Both read the disk afresh on every call and never fail.
//
//   auto where = game_locations(routers_dir, tools_dir);
//   for (const MyGame& game : detect_games(registry, where)) show(game);
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/setup/placeholders.hpp"

namespace korvex_host::sessions {

struct GameLocations {
  std::vector<korvex_core::games::SteamGame> steam_games;  // empty without a Steam folder
  korvex_core::setup::ProgramFolders program;              // {korvex}: the routers folder's parent; {tools}
};

// The program folders of a routers folder and a tools folder: the routers
// folder's parent (empty when it has none) and the tools folder unchanged.
korvex_core::setup::ProgramFolders program_folders(std::string_view routers_dir, std::string_view tools_dir);

// The Steam games of this PC's Steam folder (none without one).
std::vector<korvex_core::games::SteamGame> this_pc_steam_games();

// The Steam games and the program folders.
GameLocations game_locations(std::string_view routers_dir, std::string_view tools_dir);

// The games list of the installed routers, detection paths expanded with
// `%NAME%` variables, {korvex} and {tools}.
std::vector<korvex_core::setup::MyGame> detect_games(const korvex_core::registry::RouterRegistry& registry,
                                                     const GameLocations& locations);

// The first entry of `games` for the router, or null.
const korvex_core::setup::MyGame* game_of_router(const std::vector<korvex_core::setup::MyGame>& games,
                                                 std::string_view router_id);

}  // namespace korvex_host::sessions
