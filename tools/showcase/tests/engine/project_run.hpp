// What the tests of the engine project's runs share: the fetched engine
// started on the staged project under a virtual display with the Vulkan
// driver, its standard output and errors kept in files of the test's work
// folder, its HOME and user data there too (korvex/testing/engine_run.hpp);
// and the small readers of what a run leaves. The build sets the
// engine's launcher, what it must load first for a sanitized library, the
// staged project and the folder of the programs it starts.
#pragma once

#include <signal.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/testing/engine_run.hpp"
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

using Run = korvex_testing::EngineRun;

// What a test says of a run that was ended.
inline std::string ended_text(const Run& run) {
  return "the engine's run was ended: " + run.verdict + "\n" + run.out + run.err;
}

// Runs `command` (the engine's launcher with its arguments, after a wrapper
// when it has one), its standard output and errors in files of `work`. The
// engine's HOME is kept in `work` from run to run, for the shaders the GPU
// driver compiled; the user data folder is there too.
inline Run run_command(const fs::path& work, const std::vector<std::string>& command) {
  return korvex_testing::run_engine(command, {work / "engine.out", work / "engine.err", work / "home"}, PRELOAD,
                                    {{"LOCALAPPDATA", (work / "user").string()}});
}

// Runs the staged project in the engine under a virtual display with the
// Vulkan driver, with `engine_args` after the common ones.
inline Run run_engine(const fs::path& work, const std::vector<std::string>& engine_args) {
  std::vector<std::string> command = {"xvfb-run", "-a",     "-s",   "-screen 0 640x480x24 -nolisten tcp",
                                      ENGINE,     "--path", PROJECT};
  command.insert(command.end(), {"--audio-driver", "Dummy", "--rendering-driver", "vulkan", "--resolution", "640x360"});
  command.insert(command.end(), engine_args.begin(), engine_args.end());
  return run_command(work, command);
}

// Runs `project` in the engine headless, with `engine_args` after the common
// ones.
inline Run run_headless(const fs::path& work, const fs::path& project, const std::vector<std::string>& engine_args) {
  std::vector<std::string> command = {ENGINE, "--headless", "--path", project.string(), "--audio-driver", "Dummy"};
  command.insert(command.end(), engine_args.begin(), engine_args.end());
  return run_command(work, command);
}

}  // namespace project_run
