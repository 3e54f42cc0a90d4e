// The seam through which the tool's commands start and stop programs, and the
// starter in use: by default the platform layer's child processes, the console
// inherited but their standard output sent to the tool's standard error, so
// that the tool's standard output (a report, JSON) holds only its own words;
// tests may put in a starter of their own. Also the end of a
// started program once the host's place is left: 3 s to end by itself while
// the host heartbeat goes on, then terminated.
#include <thread>

#include "korvex/cli/frame.hpp"
#include "korvex/cli/game/kit_question.hpp"
#include "korvex/host/guest_link.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_cli {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto GRACE = std::chrono::seconds(3);
constexpr auto GRACE_STEP = std::chrono::milliseconds(20);

struct ChildProgram : StartedProgram {
  explicit ChildProgram(korvex_platform::process::Child started) : child(std::move(started)) {}
  bool ended() override { return child.exit_code().has_value(); }
  void terminate() override { (void)child.terminate(); }
  void wait() override { (void)child.wait(); }
  korvex_platform::process::Child child;
};

korvex::Result<std::unique_ptr<StartedProgram>, std::string> start_child(const std::string& program,
                                                                         const std::vector<std::string>& args) {
  auto child = korvex_platform::process::Child::start(program, args, korvex_platform::process::ChildOutput::ToError);
  if (!child) return failure(child.error().text());
  return std::unique_ptr<StartedProgram>(std::make_unique<ChildProgram>(std::move(*child)));
}

ProgramStarter& starter_slot() {
  static ProgramStarter starter = start_child;
  return starter;
}

}  // namespace

const ProgramStarter& program_starter() { return starter_slot(); }

ScopedProgramStarter::ScopedProgramStarter(ProgramStarter starter) : previous_(std::move(starter_slot())) {
  starter_slot() = std::move(starter);
}
ScopedProgramStarter::~ScopedProgramStarter() { starter_slot() = std::move(previous_); }

void let_program_end(korvex_host::GuestLink& link, StartedProgram* program) {
  if (program == nullptr) return;
  const auto start = Clock::now();
  bool ended = false;
  while (Clock::now() - start < GRACE) {
    if ((ended = program->ended())) break;
    link.heartbeat();
    std::this_thread::sleep_for(GRACE_STEP);
  }
  if (!ended && !program->ended()) program->terminate();
  program->wait();
}

}  // namespace korvex_cli
