// The engine project's session scene, run as a release's smoke test runs it:
// the fetched engine under a virtual display with the Vulkan driver plays
// the scenario cube-in-playground from the staged project (godot/ with this
// build's extension, the repository's routers and scenarios beside it, the
// test guest in its tools folder) and quits by itself at the frame it was
// given. The test reads the engine's log file for the fragments the smoke
// test looks for and that nothing was compiled while the game waited for the
// host's frames, and checks that the test guest the scenario started did
// not outlive the engine. Engine and guest meet in a /dev/shm of the test
// program's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "korvex/testing/eventually.hpp"
#include "project_run.hpp"

namespace fs = std::filesystem;

namespace {

using project_run::TOOLS;
// Set by the build: the test's scratch folder.
constexpr const char* WORK = KORVEX_SESSION_WORK;

// Enough frames for the guest to start and show its first pictures.
constexpr int QUIT_FRAME = 300;

using project_run::read;

// The processes running `program` (their first argument), by /proc.
std::vector<long> processes_of(const fs::path& program) {
  std::vector<long> found;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string cmdline = read(entry.path() / "cmdline");
    if (cmdline.substr(0, cmdline.find('\0')) == program.string()) found.push_back(std::stol(name));
  }
  return found;
}

class SessionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto missing = project_run::missing_engine_or_display()) KORVEX_SKIP_OUTSIDE_CI(*missing);
    fs::create_directories(WORK);
  }

  // Runs the session scene with the user arguments `user`.
  void run(const std::vector<std::string>& user) {
    log = fs::path(WORK) / "session.log";
    fs::remove(log);
    std::vector<std::string> args = {"--log-file", log.string(), "res://scenes/session.tscn", "--"};
    args.insert(args.end(), user.begin(), user.end());
    project_run::Run run = project_run::run_engine(WORK, args);
    ASSERT_TRUE(run.failure.empty()) << "the engine could not be started: " << run.failure;
    status = run.status;
    ended = run.status ? "" : project_run::ended_text(run);
    output = std::move(run.out);
    errors = std::move(run.err);
    log_text = read(log);
  }

  fs::path log;
  std::optional<int> status;
  std::string ended, output, errors, log_text;
};

TEST_F(SessionRun, PlaysCubeInPlaygroundShowsTheGuestAndQuitsAtItsFrame) {
  run({"--scenario=cube-in-playground", "--quit-frame=" + std::to_string(QUIT_FRAME)});
  ASSERT_TRUE(status.has_value()) << ended;
  EXPECT_EQ(*status, 0) << output << errors;
  // What a release's smoke test looks for in the log.
  EXPECT_NE(log_text.find("[korvex] waiting for"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("\nFake Game: showing\n"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("[session] frame " + std::to_string(QUIT_FRAME) + ": leaving"), std::string::npos)
      << log_text;
  EXPECT_FALSE(std::regex_search(errors, std::regex("(^|\n)(SCRIPT )?ERROR: "))) << errors;
  // The scene compiled what it shows before the game started: nothing was
  // compiled while the game waited for the host's frames.
  EXPECT_NE(log_text.find("[session] compilations that held a frame up while the games ran: 0\n"), std::string::npos)
      << log_text;

  // The guest the scenario started ended with the engine; none of its kind is left.
  std::smatch started;
  ASSERT_TRUE(std::regex_search(log_text, started, std::regex(R"(\[session\] Fake Game exited \(pid (\d+)\))")))
      << log_text;
  EXPECT_TRUE(project_run::process_gone(std::stol(started[1])));
  EXPECT_TRUE(korvex_testing::eventually([] { return processes_of(fs::path(TOOLS) / "mock-guest.exe").empty(); }))
      << "a test guest outlived the engine";
}

TEST_F(SessionRun, ScenarioThatDoesNotExistEndsWithAnError) {
  run({"--scenario=no-such-scenario", "--quit-frame=" + std::to_string(QUIT_FRAME)});
  ASSERT_TRUE(status.has_value()) << ended;
  EXPECT_EQ(*status, 1) << output << errors;
  EXPECT_NE(errors.find("error: there is no scenario \"no-such-scenario\""), std::string::npos) << errors;
  EXPECT_EQ(log_text.find("Fake Game: showing"), std::string::npos) << log_text;
}

}  // namespace
