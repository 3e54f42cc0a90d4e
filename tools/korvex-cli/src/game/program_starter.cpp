// The seam through which the tool's commands start and stop programs, and the
// starter in use.
//
// INTEGRATION POINT: the default starter stands on the platform layer's child
// processes (korvex_win::process::Child, landing beside this work). Until that
// facility is in this branch the default refuses with NO_STARTER, and tests
// put in a starter over their own child processes. With it, the default is:
//
//   struct ChildProgram : StartedProgram {
//     korvex_win::process::Child child;
//     bool ended() override { return child.exit_code().has_value(); }
//     void terminate() override { (void)child.terminate(); }
//     void wait() override { (void)child.wait(); }
//   };
//   auto child = korvex_win::process::Child::start(program, args);  // console inherited
//   if (!child) return failure(child.error().text());
//   return std::unique_ptr<StartedProgram>(new ChildProgram{{}, std::move(*child)});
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
