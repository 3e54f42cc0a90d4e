// A run of the fetched engine for a test: the engine's launcher and its
// arguments (after a wrapper, such as xvfb-run and its own, when given), its
// standard output and errors kept in files, its HOME in a folder of the
// test's (kept from run to run, for the shaders the GPU driver compiled and
// the engine's caches), the libraries a sanitized build's extension needs
// loaded first, and the run waited for as long as it works. The engine runs
// only on Linux.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvex/testing/child_process.hpp"

namespace korvex_testing {

// How long a run of the engine may last. A loaded machine stretches a run
// many times over (a start of a minute, two frames a second), so no length
// of time tells a slow run from a stuck one; what does is the work: the run
// goes on as long as the engine, its virtual display and the games it
// started use processor time, and is ended as stuck once they have used no
// more than a second of it in a stretch far longer than any wait of a
// working run (an engine drawing two frames a second uses many times that;
// one whose threads wait on each other, one of them spinning and yielding,
// a fraction). Its most is a last resort for a run that works without end,
// far above a run on a loaded machine.
inline constexpr Patience ENGINE_RUN_PATIENCE{std::chrono::seconds(90), std::chrono::minutes(20),
                                              std::chrono::seconds(1)};

struct EngineRunFiles {
  std::filesystem::path out, err;  // its standard output and errors
  std::filesystem::path home;      // its HOME and XDG folders
};

struct EngineRun {
  std::optional<int> status;  // none: the run was ended, for `verdict`, or not started, for `failure`
  std::string verdict;        // why the run was ended
  std::string out, err;
  std::string failure;  // why the engine could not be started
};

// Runs `command` (a wrapper's words, if any, then the engine's launcher and
// its arguments) with the variables the launcher reads: `preload` names what
// the engine loads first (empty: nothing), and `more` sets others, such as
// the user data folder.
EngineRun run_engine(const std::vector<std::string>& command, const EngineRunFiles& files, const std::string& preload,
                     const std::vector<std::pair<std::string, std::string>>& more = {});

}  // namespace korvex_testing
