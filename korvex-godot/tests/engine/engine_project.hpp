// The engine test's project and run: a small project of the test's own, made
// in the build folder, lists a built library in its extension list (or none);
// the engine fetched by scripts/fetch-engine.sh runs it with the arguments
// given (headless, or under a virtual display), and the test reads its exit
// status, what it printed and its error output.
#pragma once

#include <gtest/gtest.h>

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

namespace fs = std::filesystem;

namespace korvex_godot::engine_test {

// Set by the build: the engine's launcher and version (empty when the engine
// was not fetched), the built library, the project's sources and fixtures, the
// folder the projects are made in, and the libraries the engine must load
// first when the library is built with the sanitizers (empty otherwise).
inline constexpr const char* ENGINE = KORVEX_ENGINE_LAUNCHER;
inline constexpr const char* ENGINE_VERSION = KORVEX_ENGINE_VERSION;
inline constexpr const char* LIBRARY = KORVEX_ENGINE_LIBRARY;
inline constexpr const char* SOURCES = KORVEX_ENGINE_TEST_SOURCES;
inline constexpr const char* WORK = KORVEX_ENGINE_TEST_WORK;
inline constexpr const char* PRELOAD = KORVEX_ENGINE_PRELOAD;
// The library of the extension's cases in the engine (runner/).
inline constexpr const char* TEST_LIBRARY = KORVEX_ENGINE_TEST_LIBRARY;

inline std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The engine's error lines ("ERROR: ..." and "SCRIPT ERROR: ..."), without
// the lines that say where they came from.
inline std::vector<std::string> error_lines(const std::string& output) {
  std::vector<std::string> errors;
  for (const std::string& line : lines_of(output))
    if (line.rfind("ERROR: ", 0) == 0 || line.rfind("SCRIPT ERROR: ", 0) == 0) errors.push_back(line);
  return errors;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

using korvex_testing::EngineRun;

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string(ENGINE).empty() || !fs::exists(ENGINE))
      KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line(
          "the engine is not fetched",
          "run scripts/fetch-engine.sh (scripts/install-deps.sh does), then configure again"));
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    project = fs::path(WORK) / name;
    fs::remove_all(project);
    make_project();
  }

  // The project: its settings, the extension's configuration with a Linux
  // library line and the engine's version as the lowest it loads in, the
  // extension list the engine reads at start, and the test's scripts.
  // `library` and `entry` name the extension the project loads: the
  // extension itself, or the library of its cases; an empty `library`, none.
  void make_project(const std::string& library = LIBRARY, const std::string& entry = "korvex_godot_init") {
    write(project / "project.godot",
          "config_version=5\n\n[application]\nconfig/name=\"korvex-engine-test\"\n\n"
          "[display]\nwindow/size/viewport_width=320\nwindow/size/viewport_height=180\n");
    fs::remove(project / "korvex.gdextension");
    fs::remove(project / ".godot" / "extension_list.cfg");
    if (!library.empty()) {
      write(project / "korvex.gdextension",
            "[configuration]\n\nentry_symbol = \"" + entry + "\"\ncompatibility_minimum = \"" + ENGINE_VERSION +
                "\"\nreloadable = false\n\n[libraries]\n\nlinux.x86_64 = \"" + library + "\"\n");
      write(project / ".godot" / "extension_list.cfg", "res://korvex.gdextension\n");
    }
    for (const char* file : {"check.gd", "render.gd", "run_tests.gd", "census.gd", "editor.gd", "help.gd",
                             "shaders/composite_layer.gdshader"}) {
      fs::create_directories((project / file).parent_path());
      fs::copy_file(fs::path(SOURCES) / "project" / file, project / file, fs::copy_options::overwrite_existing);
    }
  }

  // Runs the engine on the project with `arguments`, its output in files of
  // the project folder, under `wrapper` (none, or xvfb-run's arguments), its
  // HOME kept from run to run for the shaders the GPU driver compiled (a
  // first run with Vulkan takes some seconds for them).
  EngineRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper = {}) {
    std::vector<std::string> command = wrapper;
    command.push_back(ENGINE);
    command.insert(command.end(), {"--path", project.string()});
    command.insert(command.end(), arguments.begin(), arguments.end());
    EngineRun result =
        korvex_testing::run_engine(command, {project / "engine.out", project / "engine.err", engine_home()}, PRELOAD);
    if (!result.failure.empty()) ADD_FAILURE() << "the engine could not be started: " << result.failure;
    return result;
  }

  // The engine's HOME and XDG folders for the test's runs, kept from run to
  // run (its shader and help caches among them).
  fs::path engine_home() const { return project.parent_path() / ("home-" + project.filename().string()); }

  fs::path project;
};

}  // namespace korvex_godot::engine_test
