// Compatibility reports as the games list shows them.
#pragma once

#include <string>
#include <vector>

#include "korvex/content/hub/report.hpp"
#include "korvex/core/games/my_games.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/manifest/records.hpp"

namespace korvex_godot::sessions {

// What this PC's reports say of the router with the game's installed build:
// "Worked last time on this PC", "Broke last time on this PC: {}", or empty
// (no router, or no report on this router version and build).
std::string compat_text(const korvex_core::manifest::RouterInfo* router,
                        const std::vector<korvex_core::games::SteamGame>& steam, const korvex_core::games::MyGame& game,
                        const std::vector<korvex_content::hub::Report>& reports);

}  // namespace korvex_godot::sessions
