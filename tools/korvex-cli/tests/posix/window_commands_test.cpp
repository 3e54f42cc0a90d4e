// Linux has no windows: the window commands fail with "no visible window".
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "korvex/cli/window_tools.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/testing/scratch.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
namespace window = korvex_platform::window;
using test_support::run;
using window::Rect;
using window::Window;

TEST(WindowCommands, LinuxHasNoWindowSoBothFail) {
  auto child = test_support::start_helper({"sleep", "60"});
  ASSERT_TRUE(child.has_value());
  const std::string pid = std::to_string(child->pid());
  const std::string err = "error: process " + pid + " has no visible window\n";
  EXPECT_EQ(run({"offscreen", pid}).err, err);
  EXPECT_EQ(run({"move", pid}).err, err);  // the window first, before the coordinates
  EXPECT_EQ(run({"move", pid, "1", "2"}).err, err);
  EXPECT_FALSE(window::find_main_window(child->pid()).has_value());
}

}  // namespace
}  // namespace korvex_cli
