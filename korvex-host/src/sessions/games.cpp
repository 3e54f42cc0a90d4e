// Where detection looks (the Steam libraries, the program folders a routers
// folder implies) and the games list of the installed routers built on it.
#include "korvex/host/sessions/games.hpp"

#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/steam.hpp"

namespace korvex_host::sessions {

namespace kg = korvex_core::games;
namespace ks = korvex_core::setup;
namespace wfiles = korvex_platform::files;

// The program folder is the parent of the routers folder: "D:/k/routers" gives "D:/k". The third
// value is wording that tells where that folder was derived from.
ks::ProgramFolders program_folders(std::string_view routers_dir, std::string_view tools_dir) {
  return {wfiles::path_from_utf8(routers_dir).parent_path(), wfiles::path_from_utf8(tools_dir),
          "above the routers folder " + std::string(routers_dir)};
}

// A PC without a Steam folder gives an empty list, not an error, so detection goes on with no
// Steam games.
std::vector<kg::SteamGame> this_pc_steam_games() {
  auto steam = korvex_platform::steam_folder();
  if (!steam) return {};
  return kg::steam_games(wfiles::path_from_utf8(*steam));
}

// Holds the Steam games and the program folders together, so a caller looks them up once and uses
// the same values for detection and for the steps after it.
GameLocations game_locations(std::string_view routers_dir, std::string_view tools_dir) {
  return {this_pc_steam_games(), program_folders(routers_dir, tools_dir)};
}

std::vector<ks::MyGame> detect_games(const korvex_core::registry::RouterRegistry& registry,
                                     const GameLocations& locations) {
  const ks::ProgramFolders& program = locations.program;
  // Texts are expanded against the same program folders that my_games gets, so both work from one
  // location.
  auto expand = [&](std::string_view text) { return ks::expand_program_folders(program, text); };
  return ks::my_games(registry, locations.steam_games, program, expand);
}

// The pointer goes into the given list, so it is valid only while that list lives and isn't
// changed. Games without a router are passed over, the first match wins, and null means that the
// router's game wasn't detected.
const ks::MyGame* game_of_router(const std::vector<ks::MyGame>& games, std::string_view router_id) {
  for (const ks::MyGame& game : games)
    if (game.router && *game.router == router_id) return &game;
  return nullptr;
}

}  // namespace korvex_host::sessions
