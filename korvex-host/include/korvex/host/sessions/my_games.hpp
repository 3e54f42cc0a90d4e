// The games of this PC as the sessions class shows them, and what it does to
// them: the games list with each game's setup journal and compatibility
// report, the crash reporters of a game, closing a process, whether a game
// runs, starting a launch through the shell, and setup and its undo. Each
// call reads the disk and the process list afresh.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/setup/install_state.hpp"
#include "korvex/host/sessions/launch.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_host::sessions {

// One game of the games list.
struct GameRow {
  std::string name;
  std::string router;                                                // empty for a game no router is for
  std::string game_exe;                                              // its router's; empty without one
  std::uint32_t steam_app = 0;                                       // 0 unless Steam found it
  std::optional<std::filesystem::path> location;                     // none when it wasn't found
  std::string status;                                                // the status word
  std::string detail;                                                // the version mismatch; empty otherwise
  std::vector<korvex_core::setup::MissingRequirement> requirements;  // for a game that needs a mod loader
  bool can_undo = false;                                             // Korvex's setup journal is on disk
  std::string compat;                                                // what this PC's reports say; empty without one
};

// The games of the installed routers (none when the folder doesn't load).
std::vector<GameRow> list_games(std::string_view routers_dir, std::string_view tools_dir);

// The crash reporters that run, those of the router's game folder when the
// game was found (any otherwise).
std::vector<korvex_platform::process::CrashReporter> crash_reporters(std::string_view router,
                                                                     std::string_view routers_dir,
                                                                     std::string_view tools_dir);

// Ends the process; an id outside 1..4294967295 is refused before any
// process is touched.
korvex::Result<void, std::string> close_process(std::int64_t pid);

// Whether a process of that executable name runs (ASCII case ignored).
bool is_running(std::string_view exe);

// Starts a program or an address through the shell, waiting for its answer
// a short while. A launch that can't start gives its error; an empty error
// (a plan game without a launch) starts nothing and is no failure.
korvex::Result<void, std::string> start_game(const ResolvedLaunch& launch);

// Runs the router's setup recipe, refused while its game runs. What the run
// tells beside its result (a journal set aside, with where it went) is added
// to `notes`, also when the run then fails.
korvex::Result<void, std::string> setup_game(std::string_view router, std::string_view routers_dir,
                                             std::string_view tools_dir, std::vector<std::string>* notes = nullptr);
// Takes back what setup did for the router, from its journal, inside the
// game's folder the router's detection gives (the installed routers of
// `routers_dir` and the tools folder, as for setup_game); a router that isn't
// installed, or whose game isn't found, keeps its journal and says so.
korvex::Result<void, std::string> undo_setup(std::string_view router, std::string_view routers_dir,
                                             std::string_view tools_dir);

}  // namespace korvex_host::sessions
