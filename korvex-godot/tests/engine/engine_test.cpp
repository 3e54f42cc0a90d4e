// The extension loaded by the real engine (fetched by scripts/fetch-engine.sh):
// a small project of the test's own, made in the build folder, lists the
// built library in its extension list; the engine runs the project's scripts
// (project/check.gd headless, project/render.gd under a virtual display with
// the Vulkan driver, and run_tests.gd with the extension's own cases, both
// ways), and the test reads their exit status, what they printed and the
// engine's error output. The engine and the guests it starts share a /dev/shm
// of this program's own (korvex_testing_private_shm).
#include <gtest/gtest.h>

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
#include "korvex/testing/required.hpp"

namespace fs = std::filesystem;

namespace {

// Set by the build: the engine's launcher and version (empty when the engine
// was not fetched), the built library, the project's sources and fixtures, the
// folder the projects are made in, and the libraries the engine must load
// first when the library is built with the sanitizers (empty otherwise).
constexpr const char* ENGINE = KORVEX_ENGINE_LAUNCHER;
constexpr const char* ENGINE_VERSION = KORVEX_ENGINE_VERSION;
constexpr const char* LIBRARY = KORVEX_ENGINE_LIBRARY;
constexpr const char* SOURCES = KORVEX_ENGINE_TEST_SOURCES;
constexpr const char* WORK = KORVEX_ENGINE_TEST_WORK;
constexpr const char* PRELOAD = KORVEX_ENGINE_PRELOAD;
// The library of the extension's cases in the engine (runner/).
constexpr const char* TEST_LIBRARY = KORVEX_ENGINE_TEST_LIBRARY;

constexpr auto RUN_LIMIT = std::chrono::seconds(240);

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The engine's error lines ("ERROR: ..." and "SCRIPT ERROR: ..."), without
// the lines that say where they came from.
std::vector<std::string> error_lines(const std::string& output) {
  std::vector<std::string> errors;
  for (const std::string& line : lines_of(output))
    if (line.rfind("ERROR: ", 0) == 0 || line.rfind("SCRIPT ERROR: ", 0) == 0) errors.push_back(line);
  return errors;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "  " + line + "\n";
  return text;
}

struct EngineRun {
  std::optional<int> status;  // none: killed at the limit
  std::string out, err;
};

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
  // extension itself, or the library of its cases.
  void make_project(const std::string& library = LIBRARY, const std::string& entry = "korvex_godot_init") {
    write(project / "project.godot",
          "config_version=5\n\n[application]\nconfig/name=\"korvex-engine-test\"\n\n"
          "[display]\nwindow/size/viewport_width=320\nwindow/size/viewport_height=180\n");
    write(project / "korvex.gdextension",
          "[configuration]\n\nentry_symbol = \"" + entry + "\"\ncompatibility_minimum = \"" + ENGINE_VERSION +
              "\"\nreloadable = false\n\n[libraries]\n\nlinux.x86_64 = \"" + library + "\"\n");
    write(project / ".godot" / "extension_list.cfg", "res://korvex.gdextension\n");
    for (const char* file : {"check.gd", "render.gd", "run_tests.gd", "shaders/composite_layer.gdshader"}) {
      fs::create_directories((project / file).parent_path());
      fs::copy_file(fs::path(SOURCES) / "project" / file, project / file, fs::copy_options::overwrite_existing);
    }
  }

  // Runs the engine on the project with `arguments`, its output in files of
  // the project folder, under `wrapper` (none, or xvfb-run's arguments).
  EngineRun run(const std::vector<std::string>& arguments, const std::vector<std::string>& wrapper = {}) {
    const fs::path out = project / "engine.out", err = project / "engine.err";
    // The engine's own HOME and XDG folders, kept from run to run for the
    // shaders the GPU driver compiled (a first run with Vulkan takes some
    // seconds for them), and the sanitizer runtime first when the library
    // carries it (leaks of the engine's own are not ours).
    korvex_testing::ScopedVariable home("KORVEX_ENGINE_HOME",
                                        (project.parent_path() / ("home-" + project.filename().string())).string());
    korvex_testing::ScopedVariable preload(
        "KORVEX_ENGINE_PRELOAD", std::string(PRELOAD).empty() ? std::nullopt : std::optional<std::string>(PRELOAD));
    // (The runtime comes second, after the library that keeps it working.)
    korvex_testing::ScopedVariable asan("ASAN_OPTIONS", "detect_leaks=0:abort_on_error=1:verify_asan_link_order=0");
    std::vector<std::string> args = {"-c", "o=$1; e=$2; shift 2; exec \"$@\" >\"$o\" 2>\"$e\"", "sh", out.string(),
                                     err.string()};
    args.insert(args.end(), wrapper.begin(), wrapper.end());
    args.push_back(ENGINE);
    args.insert(args.end(), {"--path", project.string()});
    args.insert(args.end(), arguments.begin(), arguments.end());
    auto child = korvex_testing::ChildProcess::start("/bin/sh", args);
    EngineRun result;
    if (!child) {
      ADD_FAILURE() << "the engine could not be started: " << child.error();
      return result;
    }
    result.status = child.value().wait_for(RUN_LIMIT);
    if (!result.status) child.value().kill();
    result.out = read(out);
    result.err = read(err);
    return result;
  }

  fs::path project;
};

TEST_F(Engine, LoadsTheTenClassesAndRunsThemHeadless) {
  const fs::path scratch = project / "scratch";
  fs::create_directories(scratch);
  EngineRun r = run(
      {"--headless", "--script", "res://check.gd", "--", (fs::path(SOURCES) / "fixtures").string(), scratch.string()});
  ASSERT_TRUE(r.status.has_value()) << "the engine did not end within its limit\n" << r.out << r.err;
  EXPECT_EQ(*r.status, 0) << r.out << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex("checked: [0-9]+"))) << r.out;
  EXPECT_EQ(r.out.find("FAIL: "), std::string::npos) << r.out;
  // The greeting printed through the engine's print.
  EXPECT_NE(r.out.find("[korvex] Korvex core v0.1.0 (C++) is alive\n"), std::string::npos) << r.out;
  // The error output holds exactly the two lines the script provoked: the
  // refused call, reported once by the binding, and the view without a
  // RenderingDevice.
  const std::vector<std::string> errors = error_lines(r.err);
  const std::vector<std::string> expected = {
      "ERROR: KorvexStudio::open: expected 1 arguments, got 0",
      "ERROR: [korvex] this renderer has no RenderingDevice (use Forward+ or Mobile)",
  };
  EXPECT_EQ(errors, expected) << "error output:\n" << joined(lines_of(r.err));
}

TEST_F(Engine, RendersAViewInA3dSceneWithVulkan) {
  EngineRun r = run({"--audio-driver", "Dummy", "--rendering-driver", "vulkan", "--resolution", "320x180",
                     "--disable-vsync", "--script", "res://render.gd", "--", "5"},
                    {"xvfb-run", "-a", "-s", "-screen 0 640x480x24 -nolisten tcp"});
  ASSERT_TRUE(r.status.has_value()) << "the engine did not end within its limit\n" << r.out << r.err;
  EXPECT_EQ(*r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("rendered: 5\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("FAIL: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Vulkan"), std::string::npos) << "not the Vulkan driver:\n" << r.out;
  // On Linux guest pictures come with the Vulkan renderer: the view waits for
  // its guest, without an error line.
  EXPECT_EQ(error_lines(r.err), std::vector<std::string>{}) << "error output:\n" << joined(lines_of(r.err));
}

// The extension's own cases, run by the engine from the library of cases:
// GoogleTest's summary on the engine's output, its XML report beside the
// other programs' reports when GTEST_OUTPUT names their folder (the test
// script counts the cases there), else in the project folder. Each start
// runs the cases its filter picks, with the engine's arguments given.
class EngineCases : public Engine {
 protected:
  struct Start {
    const char* report;
    std::vector<std::string> arguments;  // GoogleTest's filter and the cases' own switches
  };

  void run_cases(const std::vector<Start>& starts, const std::vector<std::string>& engine_arguments,
                 const std::vector<std::string>& wrapper = {}) {
    make_project(TEST_LIBRARY, "korvex_engine_tests_init");
    fs::path reports = project;
    if (const char* output = std::getenv("GTEST_OUTPUT"); output && std::string(output).rfind("xml:", 0) == 0) {
      const std::string where = std::string(output).substr(4);
      if (!where.empty() && where.back() == '/') reports = fs::path(where);
    }
    // The engine's copy of GoogleTest's own variable would name another report.
    korvex_testing::ScopedVariable output("GTEST_OUTPUT", std::nullopt);
    for (const Start& start : starts) {
      const fs::path file = reports / (std::string(start.report) + ".xml");
      std::vector<std::string> arguments = engine_arguments;
      arguments.insert(arguments.end(), {"--script", "res://run_tests.gd", "--", "--gtest_output=xml:" + file.string(),
                                         "--gtest_brief=1"});
      arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
      EngineRun r = run(arguments, wrapper);
      ASSERT_TRUE(r.status.has_value()) << "the engine did not end within its limit\n" << r.out << r.err;
      EXPECT_EQ(*r.status, 0) << r.out << r.err;
      EXPECT_TRUE(std::regex_search(r.out, std::regex("\\[  PASSED  \\] [0-9]+ test"))) << r.out << r.err;
      EXPECT_TRUE(fs::exists(file)) << file;
    }
  }
};

// Headless: every case but those that need a RenderingDevice. The suites
// named *Switches need the command line's switches after the engine's own
// arguments, which only a second start gives them.
TEST_F(EngineCases, RunsTheExtensionsCasesHeadless) {
  run_cases(
      {
          {"korvex_godot_in_engine", {"--gtest_filter=-*Switches.*:*WithDevice.*"}},
          {"korvex_godot_in_engine_switches",
           {"--gtest_filter=*Switches.*", "--entity-view", "--collision-view=1", "--collision-viewer"}},
      },
      {"--headless", "--audio-driver", "Dummy"});
}

// The cases that need a RenderingDevice (suites named *WithDevice: views that
// show the pictures of guests in processes of their own), on a virtual
// display with the Vulkan driver.
TEST_F(EngineCases, RunsTheExtensionsDeviceCasesWithVulkan) {
  run_cases({{"korvex_godot_in_engine_vulkan", {"--gtest_filter=*WithDevice.*"}}},
            {"--audio-driver", "Dummy", "--rendering-driver", "vulkan", "--resolution", "320x180", "--disable-vsync"},
            {"xvfb-run", "-a", "-s", "-screen 0 640x480x24 -nolisten tcp"});
}

}  // namespace
