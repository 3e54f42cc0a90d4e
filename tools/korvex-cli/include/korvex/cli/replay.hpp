// The `replay` command: a recorded game played back into a running Korvex
// with no game running. It claims Korvex's offer for the recorded game id as
// that game's guest, sends the recorded messages and writes the recorded
// poses and views on the recorded clock (looping unless --once), refuses the
// requests a game would answer, obeys Sleep and Wake, and publishes a small
// plain picture so that Korvex has a layer to show. --info only describes
// the recording.
//
//   korvex-cli replay session.korvexrec --once --discovery Local\Korvex_Test
#pragma once

#include <ostream>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

CommandResult run_replay(Words args, std::ostream& out);

// The refusal a replay sends for every Query.
inline constexpr std::string_view REPLAY_REFUSAL = "this is a replay: it can't answer questions about the game";

}  // namespace korvex_cli
