// `router reload FOLDER [--game-id ID] [--watch] [--wait S]`: the hot reload
// of a router under development. Each pass reads the folder's router.toml and
// router.lua, checks them here, and when both are sound sends them as one
// "reload" question to the kit inside the running game (in the host's place,
// so Korvex must be closed). With --watch a new pass starts whenever one of
// the two files' last-write times changes, looked at every 400 ms.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

// What a reload meets outside itself: the discovery table it asks through,
// and the pause between two looks at the files under --watch (false ends the
// watch; the command's own pause sleeps 400 ms and never ends it).
struct ReloadSurroundings {
  std::string discovery;
  std::function<bool()> pause;
};

// The words after `router reload`.
CommandResult run_router_reload(Words args, std::ostream& out);
CommandResult run_router_reload_with(Words args, const ReloadSurroundings& surroundings, std::ostream& out);

// The kit's wait in seconds: --wait's value read as a number, 20 when it is
// absent, last or not a number.
float reload_wait_seconds(Words args);

}  // namespace korvex_cli
