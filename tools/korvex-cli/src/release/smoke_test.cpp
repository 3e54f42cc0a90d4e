// The smoke test: the staged release's engine started on the session scene,
// polled until it ends or its time is up (then ended), stray test guests
// ended, and the log judged by two fragments.
#include <thread>

#include <fmt/format.h>

#include "korvex/cli/release/release.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

// Looked for anywhere in the run's log. Both must match what the run prints: a reworded log line
// fails the test even when the release works.
constexpr std::string_view CORE_LOADED = "[korvex] waiting for";
constexpr std::string_view GAME_SHOWED = "Fake Game: showing";

// Its output is captured and dropped, and its outcome ignored.
void taskkill_test_guests() {
  // /F ends the processes by force and /IM picks them by image name, so a mock-guest.exe that this
  // run didn't start is ended too.
  const std::vector<std::string> args = {"/F", "/IM", "mock-guest.exe"};
  (void)korvex_platform::process::Child::run_captured("taskkill", args, {.out = 0, .err = 0});
}

}  // namespace

CommandResult smoke_test(const fs::path& engine, const fs::path& release, std::ostream& out,
                         const SmokeOptions& options) {
  // The log lies beside the release folder, not in it; a path without a parent, such as `release`,
  // gets it inside.
  const fs::path log = release.has_parent_path() ? release.parent_path() / "smoke.log" : release / "smoke.log";
  std::error_code ignored;
  // An old log would let an earlier run's fragments pass this one. A log that isn't there is no
  // problem, so the error is ignored.
  fs::remove(log, ignored);
  out << "smoke test: playing cube-in-playground with the release's own engine...\n";
  out.flush();
  const std::vector<std::string> args = {"--path",
                                         files::path_text(release / "godot"),
                                         "--log-file",
                                         files::path_text(log),
                                         "res://scenes/session.tscn",
                                         "--",
                                         "--scenario=cube-in-playground",
                                         "--quit-frame=900"};
  auto engine_run = korvex_platform::process::Child::start(files::path_text(engine), args);
  if (!engine_run) return failure(engine_run.error().text());
  const auto start = std::chrono::steady_clock::now();
  // Stays empty when the run is ended at the limit, so such a run fails whatever its log says.
  std::optional<std::uint32_t> exit;
  while (true) {
    exit = engine_run->exit_code();
    if (exit) break;
    // The exit code is asked first, so a run that ended just before the limit still counts with
    // its own code.
    if (std::chrono::steady_clock::now() - start > options.limit) {
      (void)engine_run->terminate();
      (void)engine_run->wait();
      break;
    }
    std::this_thread::sleep_for(options.poll);
  }
  if (options.end_test_guests)
    options.end_test_guests();
  else
    taskkill_test_guests();

  // A log that can't be read counts as empty: both fragments are missing and the test fails.
  auto text = files::read_text(log);
  const std::string log_text = text ? *text : std::string();
  const bool core_loaded = log_text.find(CORE_LOADED) != std::string::npos;
  const bool game_showed = log_text.find(GAME_SHOWED) != std::string::npos;
  if (exit && *exit == 0 && core_loaded && game_showed) {
    out << "smoke test: PASS (the core library loaded from bin/ and mock-guest showed in the playground)\n";
    return korvex::ok();
  }
  // Shown signed: 0xC0000005 reads Some(-1073741819).
  const std::string exit_text = exit ? fmt::format("Some({})", static_cast<std::int32_t>(*exit)) : "None";
  return failure(fmt::format("smoke test failed (exit {}, core loaded {}, game showed {}); see {}", exit_text,
                             core_loaded, game_showed, files::path_text(log)));
}

}  // namespace korvex_cli
