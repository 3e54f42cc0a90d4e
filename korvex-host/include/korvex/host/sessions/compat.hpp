// Compatibility reports: what this PC's reports say of a router with the
// game's installed build, and a new report stored on this PC and, when the
// player switched reports on, sent by one detached thread that hands nothing
// back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvex/content/hub/report.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/games/steam.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/host/line_sink.hpp"

namespace korvex_host::sessions {

// "Worked last time on this PC", "Broke last time on this PC: {}", or empty
// (no router, or no report on this router version and build).
std::string compat_text(const korvex_core::manifest::RouterInfo* router,
                        const std::vector<korvex_core::games::SteamGame>& steam, const korvex_core::setup::MyGame& game,
                        const std::vector<korvex_content::hub::Report>& reports);

// Where report_compat's lines go: `warning` on the calling thread when the
// report can't be stored, `print` (from the sending thread) when it can't be
// sent.
struct CompatLines {
  LineSink warning;
  LineSink print;
};

// Stores a report on the installed router with the game's build (an unknown
// router stores nothing), then sends it when the settings say so.
void report_compat(std::string_view router, bool works, std::string_view detail, std::string_view routers_dir,
                   std::string_view tools_dir, const CompatLines& lines);

}  // namespace korvex_host::sessions
