// What the tests of the engine project's runs share: the fetched engine
// started on the staged project under a virtual display with the Vulkan
// driver, its standard output and errors kept in files of the test's work
// folder, its HOME and user data there too; and the small readers of what a
// run leaves. The build sets the engine's launcher, what it must load first
// for a sanitized library, the staged project and the folder of the programs
// it starts.
#pragma once

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/required.hpp"

namespace project_run {

namespace fs = std::filesystem;

inline constexpr const char* ENGINE = KORVEX_ENGINE_LAUNCHER;
inline constexpr const char* PRELOAD = KORVEX_ENGINE_PRELOAD;
inline constexpr const char* PROJECT = KORVEX_SHOWCASE_PROJECT;
inline constexpr const char* TOOLS = KORVEX_SHOWCASE_TOOLS;

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline bool process_gone(long pid) { return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH; }

// What keeps a headless run from starting here: the engine not fetched.
inline std::optional<std::string> missing_engine() {
  if (std::string(ENGINE).empty() || !fs::exists(ENGINE))
    return korvex_testing::missing_line(
        "the engine is not fetched",
        "run scripts/fetch-engine.sh (scripts/install-deps.sh does), then configure again");
  return std::nullopt;
}

// What keeps a run from starting here: the engine not fetched, or no virtual display.
inline std::optional<std::string> missing_engine_or_display() {
  if (auto missing = missing_engine()) return missing;
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0)
    return korvex_testing::missing_line("xvfb-run is missing", "install the package xvfb");
  return std::nullopt;
}

struct Run {
  std::optional<int> status;  // none: killed at the limit
  std::string output, errors;
  std::string failure;  // why the engine could not be started
};

// Runs `command` (the engine's launcher with its arguments, after a wrapper
// when it has one) for at most `limit`, its standard output and errors in
// files of `work`. The engine's HOME is kept in `work` from run to run, for
// the shaders the GPU driver compiled; the user data folder is there too.
inline Run run_command(const fs::path& work, const std::vector<std::string>& command, std::chrono::milliseconds limit) {
  const fs::path out_file = work / "engine.out", err_file = work / "engine.err";
  korvex_testing::ScopedVariable home("KORVEX_ENGINE_HOME", (work / "home").string());
  korvex_testing::ScopedVariable preload(
      "KORVEX_ENGINE_PRELOAD", std::string(PRELOAD).empty() ? std::nullopt : std::optional<std::string>(PRELOAD));
  korvex_testing::ScopedVariable asan("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:verify_asan_link_order=0");
  korvex_testing::ScopedVariable data("LOCALAPPDATA", (work / "user").string());
  std::vector<std::string> args = {"-c", "o=$1; e=$2; shift 2; exec \"$@\" >\"$o\" 2>\"$e\"", "sh", out_file.string(),
                                   err_file.string()};
  args.insert(args.end(), command.begin(), command.end());
  Run run;
  auto child = korvex_testing::ChildProcess::start("/bin/sh", args);
  if (!child) {
    run.failure = child.error();
    return run;
  }
  run.status = child.value().wait_for(limit);
  if (!run.status) child.value().kill();
  run.output = read(out_file);
  run.errors = read(err_file);
  return run;
}

// Runs the staged project in the engine under a virtual display with the
// Vulkan driver, with `engine_args` after the common ones, for at most `limit`.
inline Run run_engine(const fs::path& work, const std::vector<std::string>& engine_args,
                      std::chrono::milliseconds limit) {
  std::vector<std::string> command = {"xvfb-run", "-a",     "-s",   "-screen 0 640x480x24 -nolisten tcp",
                                      ENGINE,     "--path", PROJECT};
  command.insert(command.end(), {"--audio-driver", "Dummy", "--rendering-driver", "vulkan", "--resolution", "640x360"});
  command.insert(command.end(), engine_args.begin(), engine_args.end());
  return run_command(work, command, limit);
}

// Runs `project` in the engine headless, with `engine_args` after the common
// ones, for at most `limit`.
inline Run run_headless(const fs::path& work, const fs::path& project, const std::vector<std::string>& engine_args,
                        std::chrono::milliseconds limit) {
  std::vector<std::string> command = {ENGINE, "--headless", "--path", project.string(), "--audio-driver", "Dummy"};
  command.insert(command.end(), engine_args.begin(), engine_args.end());
  return run_command(work, command, limit);
}

}  // namespace project_run
