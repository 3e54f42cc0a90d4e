// The seam through which the tool's commands start and stop programs, and the
// starter in use.
//
// INTEGRATION POINT: the default starter is meant to stand on the platform
// layer's child processes (korvex_win::process::Child: start from an argument
// vector with the console inherited, exit_code() without blocking, terminate,
// wait). Until that facility is in this branch, the default refuses with
// NO_STARTER; tests put in a starter over their own child processes. Switching
// is this file alone:
//
//   auto child = korvex_win::process::Child::start(program, args);
//   if (!child) return failure(child.error().text());
//   ended(): child.exit_code().has_value(); terminate(): child.terminate(); wait(): child.wait()
#include "korvex/cli/frame.hpp"
#include "korvex/cli/game/kit_question.hpp"

namespace korvex_cli {
namespace {

constexpr std::string_view NO_STARTER =
    "this build of the tool can't start programs yet (the platform layer's child processes)";

ProgramStarter& starter_slot() {
  static ProgramStarter starter = [](const std::string&, const std::vector<std::string>&)
      -> korvex::Result<std::unique_ptr<StartedProgram>, std::string> { return failure(std::string(NO_STARTER)); };
  return starter;
}

}  // namespace

const ProgramStarter& program_starter() { return starter_slot(); }

ScopedProgramStarter::ScopedProgramStarter(ProgramStarter starter) : previous_(std::move(starter_slot())) {
  starter_slot() = std::move(starter);
}
ScopedProgramStarter::~ScopedProgramStarter() { starter_slot() = std::move(previous_); }

}  // namespace korvex_cli
