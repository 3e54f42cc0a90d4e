// The placeholders of a router straight from its id, detecting its game on
// the way (device templates name their folders this way before any setup).
//
//   auto holders = placeholders_for(program, registry, "alpha", steam_games);
#pragma once

#include <string_view>
#include <vector>

#include "korvex/core/games/steam.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/setup/placeholders.hpp"

namespace korvex_core::setup {

// The router's placeholders with the folder of its game as detection finds it
// (detection paths expanded with expand_program_folders over `program`); an
// empty game folder when the router isn't installed or its game isn't found.
// Never fails.
Placeholders placeholders_for(const ProgramFolders& program, const registry::RouterRegistry& registry,
                              std::string_view router_id, const std::vector<games::SteamGame>& steam);

}  // namespace korvex_core::setup
