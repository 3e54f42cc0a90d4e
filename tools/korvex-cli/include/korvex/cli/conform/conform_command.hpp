// `router conform FOLDER [--start] [--wait S] [--json]`: the router's
// conformance tests. Loads FOLDER/router.toml, runs the conformance run in
// the host's place, stores the lines as FOLDER/conformance.toml (tied to the
// router's files by their fingerprint) and prints them through the report
// printer; a failed line makes the command fail with "the router check
// failed" after the report was stored and printed. A run whose game never
// connected stores its report all the same (its failed "connects" line
// replaces whatever report was there, a passing one too), and says on
// standard error that nothing of the game was tested.
//
//   auto done = run_conform_command(words_after_router_conform, std::cout);
#pragma once

#include <filesystem>
#include <ostream>

#include "korvex/cli/conform/conformance_run.hpp"
#include "korvex/cli/frame.hpp"
#include "korvex/result.hpp"

namespace korvex_cli {

inline constexpr std::string_view NEVER_CONNECTED = "the game never connected, so nothing of it was tested";

// The longest --wait: far inside what a deadline of the monotonic clock holds.
inline constexpr float LONGEST_WAIT_SECONDS = 1e9f;

struct ConformArgs {
  std::filesystem::path folder;
  bool start = false;
  float wait = 120;
  bool json = false;
};

korvex::Result<ConformArgs, std::string> parse_conform_args(Words words);

// The command as the router dispatcher runs it (the standard discovery table,
// the standard windows; a report that can't be stored is told on standard error).
CommandResult run_conform_command(Words words, std::ostream& out);
// The same with the run's table name and windows given (`options.start` and
// `options.wait` come from the words).
CommandResult run_conform_with(Words words, conform::ConformanceOptions options, std::ostream& out, std::ostream& err);

}  // namespace korvex_cli
