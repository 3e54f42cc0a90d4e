// The `game` command: `game diff OLD NEW` compares two object dumps of a game
// (and with --router checks a router's names against the new one); every
// other use asks a running game's kit one question and prints a short answer,
// or the kit's own text with --json.
//
//   korvex-cli game info --game-id fake.cube --spawn mock_guest
//   korvex-cli game diff old/UE4SS_ObjectDump.txt new/UE4SS_ObjectDump.txt --router routers/vein
#pragma once

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

CommandResult run_game_command(Words args, std::ostream& out);

// The words after `game diff`.
CommandResult run_game_diff(Words args, std::ostream& out);

// The lines `game` prints for a kit's answer text to a question whose first
// word is `command` (detailed: --detailed); the error is "the kit's answer
// isn't JSON: {}".
korvex::Result<std::vector<std::string>, std::string> kit_answer_lines(std::string_view command,
                                                                       std::string_view answer, bool detailed);

}  // namespace korvex_cli
