// The player-side commands: `setup` (run an installed router's setup recipe on
// its game, or undo it) and `my-games` (the games the installed routers serve
// and the other installed Steam games).
#pragma once

#include <optional>
#include <ostream>
#include <string>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

CommandResult run_setup_command(Words args, std::ostream& out);
CommandResult run_my_games(Words args, std::ostream& out);

// The same with the Steam folder given instead of the system's (tests).
CommandResult run_setup_with(Words args, const std::optional<std::string>& steam_folder, std::ostream& out);
CommandResult run_my_games_with(Words args, const std::optional<std::string>& steam_folder, std::ostream& out);

}  // namespace korvex_cli
