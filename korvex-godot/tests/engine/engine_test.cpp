// The extension loaded by the real engine (fetched by scripts/fetch-engine.sh):
// a small project of the test's own, made in the build folder, lists the
// built library in its extension list; the engine runs the project's scripts
// (project/check.gd headless, project/render.gd under a virtual display with
// the Vulkan driver), and the test reads their exit status, what they printed
// and the engine's error output. It also runs the extension's own cases
// inside the engine (the library of cases, runner/): headless, in starts with
// command-line switches, and under a virtual display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "engine_project.hpp"

namespace fs = std::filesystem;
using namespace korvex_godot::engine_test;

namespace {

TEST_F(Engine, LoadsTheTenClassesAndRunsThemHeadless) {
  const fs::path scratch = project / "scratch";
  fs::create_directories(scratch);
  EngineRun r = run(
      {"--headless", "--script", "res://check.gd", "--", (fs::path(SOURCES) / "fixtures").string(), scratch.string()});
  ASSERT_TRUE(r.status.has_value()) << "the engine's run was ended: " << r.verdict << "\n" << r.out << r.err;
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
  ASSERT_TRUE(r.status.has_value()) << "the engine's run was ended: " << r.verdict << "\n" << r.out << r.err;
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
// script counts the cases there), else in the project folder.
TEST_F(Engine, RunsTheExtensionsCasesHeadless) {
  make_project(TEST_LIBRARY, "korvex_engine_tests_init");
  fs::path report = project / "korvex_godot_in_engine.xml";
  if (const char* output = std::getenv("GTEST_OUTPUT"); output && std::string(output).rfind("xml:", 0) == 0) {
    const std::string where = std::string(output).substr(4);
    if (!where.empty() && where.back() == '/') report = fs::path(where) / "korvex_godot_in_engine.xml";
  }
  // The engine's copy of GoogleTest's own variable would name another report.
  korvex_testing::ScopedVariable output("GTEST_OUTPUT", std::nullopt);
  // The suites named *Switches and *WholeSwitch need the command line's
  // switches after the engine's own arguments, which only another start gives
  // them; the suites named *OnDisplay need the mouse mode, which only an
  // engine with a display keeps, and those named *WithDevice show the
  // pictures of guests in processes of their own, which needs the engine's
  // RenderingDevice: both run on a virtual display with the Vulkan driver.
  struct Start {
    const char* report;
    std::vector<std::string> arguments;
    bool display;
  };
  const Start starts[] = {
      {"korvex_godot_in_engine", {"--gtest_filter=-*Switches.*:*WholeSwitch.*:*OnDisplay.*:*WithDevice.*"}, false},
      {"korvex_godot_in_engine_switches",
       {"--gtest_filter=*Switches.*", "--entity-view", "--collision-view=1", "--collision-viewer"},
       false},
      {"korvex_godot_in_engine_whole_switch", {"--gtest_filter=*WholeSwitch.*", "--collision-view"}, false},
      {"korvex_godot_in_engine_display", {"--gtest_filter=*OnDisplay.*:*WithDevice.*"}, true},
  };
  for (const Start& start : starts) {
    const fs::path file = report.parent_path() / (std::string(start.report) + ".xml");
    std::vector<std::string> arguments = {"--audio-driver", "Dummy"};
    std::vector<std::string> wrapper;
    if (start.display) {
      arguments.insert(arguments.end(), {"--display-driver", "x11", "--rendering-driver", "vulkan", "--resolution",
                                         "320x180", "--disable-vsync"});
      wrapper = {"xvfb-run", "-a", "-s", "-screen 0 640x480x24 -nolisten tcp"};
    } else {
      arguments.push_back("--headless");
    }
    arguments.insert(arguments.end(), {"--script", "res://run_tests.gd", "--", "--gtest_output=xml:" + file.string(),
                                       "--gtest_brief=1"});
    arguments.insert(arguments.end(), start.arguments.begin(), start.arguments.end());
    EngineRun r = run(arguments, wrapper);
    ASSERT_TRUE(r.status.has_value()) << "the engine's run was ended: " << r.verdict << "\n" << r.out << r.err;
    EXPECT_EQ(*r.status, 0) << r.out << r.err;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\\[  PASSED  \\] [0-9]+ test"))) << r.out << r.err;
    EXPECT_TRUE(fs::exists(file)) << file;
  }
}

}  // namespace
