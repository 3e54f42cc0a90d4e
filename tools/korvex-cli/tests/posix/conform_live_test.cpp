// `router conform` against live games: the tool plays the host in this
// process and starts the router's game by its launch recipe as a second
// process (the test guests lie beside the tests, in "{tools}"). The windows
// are shortened so that a run takes seconds. Linux only: mock_guest's shared
// textures are the platform layer's stand-in there.
//
// The SDK sample has no --discovery and meets the standard table, which
// other tests take for a while too: its run is tried again while the table
// exists, with a deadline.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "korvex/base/system.hpp"
#include "korvex/cli/conform/conform_command.hpp"
#include "korvex/cli/game/kit_question.hpp"
#include "korvex/cli/check_report/check_report.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"

namespace korvex_cli::conform {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const fs::path FIXTURES = fs::path(KORVEX_CLI_FIXTURES) / "conform";

ConformanceWindows short_windows() {
  ConformanceWindows w;
  w.ports = 2500ms;
  // A sanitized test guest on a busy machine draws a couple of frames a
  // second: the still frame the lag checks start from needs more than one.
  w.held_still = 3s;
  w.lag = 3s;
  w.collision_lag = 2s;
  w.after_probes = 1s;
  w.finding_entity = 1s;
  w.action_answers = 1s;
  w.possessed_still = 500ms;
  w.released = 200ms;
  w.given_back = 100ms;
  w.before_suspend = 100ms;
  w.suspended = 1s;
  w.after_wake = 5s;
  return w;
}

struct Ran {
  CommandResult result;
  std::string out;
  std::string err;
  double seconds = 0;
};

Ran conform(const std::vector<std::string>& words, const ConformanceOptions& options) {
  std::ostringstream out;
  std::ostringstream err;
  const auto start = std::chrono::steady_clock::now();
  CommandResult result = run_conform_with(words, options, out, err);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {std::move(result), out.str(), err.str(), seconds};
}

fs::path router_copy(std::string_view fixture) {
  const fs::path folder = korvex_testing::scratch_folder(fmt::format("conform_{}", fixture));
  fs::copy(FIXTURES / fixture, folder, fs::copy_options::recursive);
  return folder;
}

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// python3 reads conformance.toml with tomllib and recomputes its fingerprint.
void check_with_python(const fs::path& folder, bool pass) {
  auto child = korvex_testing::ChildProcess::start(
      "/usr/bin/python3", {(FIXTURES / "check_report.py").string(), folder.string(), pass ? "true" : "false"});
  ASSERT_TRUE(child) << child.error();
  EXPECT_EQ(child->wait_for(60s), std::optional<int>(0)) << "see the script's lines above";
}

// Counts the programs the run had to terminate.
struct CountingStarter {
  struct Program : StartedProgram {
    explicit Program(std::unique_ptr<StartedProgram> inner) : inner_(std::move(inner)) {}
    bool ended() override { return inner_->ended(); }
    void terminate() override {
      ++terminations;
      inner_->terminate();
    }
    void wait() override { inner_->wait(); }
    std::unique_ptr<StartedProgram> inner_;
  };
  static inline int terminations = 0;
  ScopedProgramStarter scope{
      [previous = program_starter()](
          const std::string& program,
          const std::vector<std::string>& args) -> korvex::Result<std::unique_ptr<StartedProgram>, std::string> {
        auto started = previous(program, args);
        if (!started) return failure(started.error());
        return korvex::Ok{std::unique_ptr<StartedProgram>(std::make_unique<Program>(std::move(*started)))};
      }};
};

// How the report printer begins a line of this status and what.
std::string printed(korvex_tooling::conformance::CheckStatus status, std::string_view what) {
  const std::string text = check_report_text({{std::string(what), "-", "", status}});
  return text.substr(0, text.find(": -"));
}
std::string passed(std::string_view what) { return printed(korvex_tooling::conformance::CheckStatus::pass, what); }

TEST(ConformLive, MockGuestPasses) {
  const fs::path folder = router_copy("mock");
  ConformanceOptions options;
  options.discovery = fmt::format("Local\\Korvex_Discovery_cli_conform_{}", korvex_base::system::current_process_id());
  options.windows = short_windows();
  korvex_testing::ScopedVariable discovery("KORVEX_CONFORM_DISCOVERY", options.discovery);
  CountingStarter counting;
  const int before = CountingStarter::terminations;

  Ran ran;
  const test_support::Streams streams = test_support::process_streams([&] {
    ran = conform({folder.string(), "--start", "--wait", "20"}, options);
  });
  ASSERT_TRUE(ran.result) << ran.result.error() << "\n" << ran.out;
  EXPECT_EQ(ran.err, "");
  // mock_guest's own lines go to standard error, never into the report's stream.
  EXPECT_EQ(streams.out, "");
  EXPECT_NE(streams.err.find("[mock-guest] connected to Korvex as `"), std::string::npos) << streams.err;
  const std::pair<std::string_view, std::string_view> lines[] = {
      {"units are declared", "m, y-up, right-handed\n"},
      {"connects", "delivering after "},
      {"its picture arrives", ""},
      {"its collision arrives", ""},
      {"its entities arrive", ""},
      {"its pose arrives", ""},
      {"requests it can't do", "still running; spawn: refused, action: refused, question: "},
      {"its actions", "`conform_mock.walkers` on a walker: move_to: done, stop: done\n"},
      {"possess", "`conform_mock.cube`: holding forward for 1.5 s moved its pose "},
      {"survives sleep and wake", ""},
  };
  for (const auto& [what, detail] : lines) {
    const std::string line = passed(what) + ": " + std::string(detail);
    EXPECT_NE(ran.out.find(line), std::string::npos) << line << "\n" << ran.out;
  }
  // The picture-lag lines pass or say why they couldn't tell.
  for (std::string_view what : {"picture lag, from its own depth", "picture lag, from its collision"}) {
    const bool judged =
        ran.out.find(passed(what) + ": ") != std::string::npos ||
        ran.out.find(printed(korvex_tooling::conformance::CheckStatus::note, what) + ": ") != std::string::npos;
    EXPECT_TRUE(judged) << what << "\n" << ran.out;
  }
  EXPECT_EQ(ran.out.find("FAIL"), std::string::npos) << ran.out;
  EXPECT_EQ(CountingStarter::terminations, before) << "mock_guest ends by itself when the host exits";
  check_with_python(folder, true);
}

TEST(ConformLive, StaleCameraFailsItsOwnDepth) {
  const fs::path folder = router_copy("stale");
  ConformanceOptions options;
  options.windows = short_windows();
  Ran ran;
  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (;;) {
    ran = conform({folder.string(), "--start", "--wait", "20"}, options);
    const bool table_taken = !ran.result && ran.result.error().find("already exists") != std::string::npos;
    if (!table_taken || std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(200ms);  // another test holds the standard table for now
  }
  ASSERT_FALSE(ran.result) << ran.out;
  EXPECT_EQ(ran.result.error(), "the router check failed") << ran.out;
  const std::string fails = printed(korvex_tooling::conformance::CheckStatus::fail, "picture lag, from its own depth") +
                            ": its picture matches the camera Korvex sent ";
  const std::size_t at = ran.out.find(fails);
  ASSERT_NE(at, std::string::npos) << ran.out;
  EXPECT_NE(ran.out.find("\n     fix: it draws an older camera than the one it stamps: set each frame's camera_id to "
                         "the camera it was drawn with (Korvex's re-projection relies on it)\n",
                         at),
            std::string::npos)
      << ran.out;
  EXPECT_NE(file_text(folder / "conformance.toml").find("pass = false"), std::string::npos);
  check_with_python(folder, false);
}

TEST(ConformLive, GameThatNeverConnects) {
  const fs::path folder = router_copy("absent");
  ConformanceOptions options;
  options.discovery =
      fmt::format("Local\\Korvex_Discovery_cli_conform_absent_{}", korvex_base::system::current_process_id());
  options.windows = short_windows();
  CountingStarter counting;
  const int before = CountingStarter::terminations;

  const Ran ran = conform({folder.string(), "--start", "--wait", "0.5", "--json"}, options);
  ASSERT_FALSE(ran.result);
  EXPECT_EQ(ran.result.error(), "the router check failed");
  EXPECT_EQ(CountingStarter::terminations, before + 1) << "the sleeping helper is ended";
  EXPECT_GE(ran.seconds, 3.4) << "the helper had 3 s to end by itself";
  EXPECT_LT(ran.seconds, 30);

  auto json = korvex_records::json::parse(ran.out);
  ASSERT_TRUE(json) << ran.out;
  const auto* checks = json->find("checks");
  ASSERT_NE(checks, nullptr);
  ASSERT_TRUE(checks->is_array());
  ASSERT_EQ(checks->items.size(), 2u) << ran.out;
  const auto& connects = checks->items[1];
  EXPECT_EQ(connects.find("status")->text, "FAIL");
  EXPECT_EQ(connects.find("what")->text, "connects");
  EXPECT_EQ(connects.find("detail")->text, "`conform_absent` didn't connect within 0 s");
  // It was started with --start: no advice to pass it.
  EXPECT_EQ(connects.find("hint")->text,
            "the game its launch recipe started needs its kit installed (`korvex-cli setup`); and close Korvex");
  EXPECT_EQ(checks->items[0].find("detail")->text, "cm, z-up, left-handed");
  ASSERT_NE(json->find("pass"), nullptr);
  EXPECT_EQ(json->find("pass")->kind, korvex_records::json::Kind::boolean);
  EXPECT_FALSE(json->find("pass")->boolean);
  // The failed report is stored all the same; standard error says the game
  // never connected.
  EXPECT_EQ(ran.err, std::string(NEVER_CONNECTED) + "\n");
  check_with_python(folder, false);
}

}  // namespace
}  // namespace korvex_cli::conform
