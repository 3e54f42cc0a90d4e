// Setting up an installed router's game: the router's recipe run on the game
// that detection finds, with the journal in the router's folder under the
// setup root.
//
//   auto changes = setup_router(registry, "alpha", steam_games, expander, program, *setup_dir());
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/games/detect.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/setup/placeholders.hpp"
#include "korvex/result.hpp"

namespace korvex_core::setup {

// The number of changes the router's journal holds after the run (earlier
// runs' included). Errors: "no router `{}`" (the id), "{} has no setup
// recipe" and "{} isn't installed on this PC" (the router's name), and those
// of run_recipe.
korvex::Result<std::size_t, std::string> setup_router(const registry::RouterRegistry& registry,
                                                      std::string_view router_id,
                                                      const std::vector<games::SteamGame>& steam,
                                                      const games::PathExpander& expand, const ProgramFolders& program,
                                                      const std::filesystem::path& setup_root);

}  // namespace korvex_core::setup
