// `router recon EXE|FOLDER [--routers DIR] [--json]`: the reconnaissance of a
// game (korvex_tooling::recon) with its Steam game and any installed router for
// it, as aligned text lines or one JSON object. Reads only.
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

// The words after `router recon`.
CommandResult run_router_recon(Words args, std::ostream& out);

// The same with the Steam folder given instead of the system's (tests).
CommandResult run_router_recon_with(Words args, const std::optional<std::string>& steam_folder, std::ostream& out);

}  // namespace korvex_cli
