// The engine project's session scene, run as a release's smoke test runs it:
// the fetched engine under a virtual display with the Vulkan driver plays
// the scenario cube-in-playground from the staged project (godot/ with this
// build's extension, the repository's routers and scenarios beside it, the
// test guest in its tools folder) and quits by itself at the frame it was
// given. The test reads the engine's log file for the fragments the smoke
// test looks for, and checks that the test guest the scenario started did
// not outlive the engine. Engine and guest meet in a /dev/shm of the test
// program's own.
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/required.hpp"

namespace fs = std::filesystem;

namespace {

// Set by the build: the engine's launcher, what it must load first for a
// sanitized library (empty otherwise), the staged project, the folder of the
// programs it starts, and a scratch folder.
constexpr const char* ENGINE = KORVEX_ENGINE_LAUNCHER;
constexpr const char* PRELOAD = KORVEX_ENGINE_PRELOAD;
constexpr const char* PROJECT = KORVEX_SHOWCASE_PROJECT;
constexpr const char* TOOLS = KORVEX_SHOWCASE_TOOLS;
constexpr const char* WORK = KORVEX_SESSION_WORK;

constexpr auto RUN_LIMIT = std::chrono::seconds(120);
// Enough frames for the guest to start and show its first pictures.
constexpr int QUIT_FRAME = 300;

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool process_gone(long pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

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
    if (std::string(ENGINE).empty() || !fs::exists(ENGINE))
      KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line(
          "the engine is not fetched",
          "run scripts/fetch-engine.sh (scripts/install-deps.sh does), then configure again"));
    if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
      KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line("xvfb-run is missing", "install the package xvfb"));
    fs::create_directories(WORK);
  }

  // Runs the session scene with the user arguments `user`.
  void run(const std::vector<std::string>& user) {
    const fs::path work(WORK);
    const fs::path out_file = work / "engine.out", err_file = work / "engine.err";
    log = work / "session.log";
    fs::remove(log);
    korvex_testing::ScopedVariable home("KORVEX_ENGINE_HOME", (work / "home").string());
    korvex_testing::ScopedVariable preload(
        "KORVEX_ENGINE_PRELOAD", std::string(PRELOAD).empty() ? std::nullopt : std::optional<std::string>(PRELOAD));
    korvex_testing::ScopedVariable asan("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:verify_asan_link_order=0");
    korvex_testing::ScopedVariable data("LOCALAPPDATA", (work / "user").string());
    std::vector<std::string> args = {"-c", "o=$1; e=$2; shift 2; exec \"$@\" >\"$o\" 2>\"$e\"", "sh", out_file.string(),
                                     err_file.string()};
    args.insert(args.end(), {"xvfb-run", "-a", "-s", "-screen 0 640x480x24 -nolisten tcp", ENGINE, "--path", PROJECT});
    args.insert(args.end(), {"--audio-driver", "Dummy", "--rendering-driver", "vulkan", "--resolution", "640x360",
                             "--log-file", log.string(), "res://scenes/session.tscn", "--"});
    args.insert(args.end(), user.begin(), user.end());
    auto child = korvex_testing::ChildProcess::start("/bin/sh", args);
    ASSERT_TRUE(child.has_value()) << "the engine could not be started: " << child.error();
    status = child.value().wait_for(RUN_LIMIT);
    if (!status) child.value().kill();
    output = read(out_file);
    errors = read(err_file);
    log_text = read(log);
  }

  fs::path log;
  std::optional<int> status;
  std::string output, errors, log_text;
};

TEST_F(SessionRun, PlaysCubeInPlaygroundShowsTheGuestAndQuitsAtItsFrame) {
  run({"--scenario=cube-in-playground", "--quit-frame=" + std::to_string(QUIT_FRAME)});
  ASSERT_TRUE(status.has_value()) << "the engine did not end within its limit\n" << output << errors;
  EXPECT_EQ(*status, 0) << output << errors;
  // What a release's smoke test looks for in the log.
  EXPECT_NE(log_text.find("[korvex] waiting for"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("\nFake Game: showing\n"), std::string::npos) << log_text;
  EXPECT_NE(log_text.find("[session] frame " + std::to_string(QUIT_FRAME) + ": leaving"), std::string::npos)
      << log_text;
  EXPECT_FALSE(std::regex_search(errors, std::regex("(^|\n)(SCRIPT )?ERROR: "))) << errors;

  // The guest the scenario started ended with the engine; none of its kind is left.
  std::smatch started;
  ASSERT_TRUE(std::regex_search(log_text, started, std::regex(R"(\[session\] Fake Game exited \(pid (\d+)\))")))
      << log_text;
  EXPECT_TRUE(process_gone(std::stol(started[1])));
  EXPECT_TRUE(korvex_testing::eventually([] { return processes_of(fs::path(TOOLS) / "mock-guest.exe").empty(); }))
      << "a test guest outlived the engine";
}

TEST_F(SessionRun, ScenarioThatDoesNotExistEndsWithAnError) {
  run({"--scenario=no-such-scenario", "--quit-frame=" + std::to_string(QUIT_FRAME)});
  ASSERT_TRUE(status.has_value()) << "the engine did not end within its limit\n" << output << errors;
  EXPECT_EQ(*status, 1) << output << errors;
  EXPECT_NE(errors.find("error: there is no scenario \"no-such-scenario\""), std::string::npos) << errors;
  EXPECT_EQ(log_text.find("Fake Game: showing"), std::string::npos) << log_text;
}

}  // namespace
