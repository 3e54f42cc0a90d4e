// `check-scenario PATH [--routers DIR]`: a scenario file planned against the
// installed routers with the host's own planning, printed as its wiring, then
// either why it can't be played yet or its World, character, games and the
// connections to the collision hub and the entity registry. Changes nothing.
#pragma once

#include <ostream>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

// The words after `check-scenario`.
CommandResult run_check_scenario(Words args, std::ostream& out);

}  // namespace korvex_cli
