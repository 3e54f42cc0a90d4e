// The `router` command: picks the sub-command by its first word and runs it.
// The sub-commands' own work lives beside this file.
#pragma once

#include <ostream>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

// The words after `router` (or `check` and the words after `check-router`).
CommandResult run_router_command(Words args, std::ostream& out);

}  // namespace korvex_cli
