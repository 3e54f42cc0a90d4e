// The window commands on the test windows of a child process, under wine on
// a virtual display (xvfb-run).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>

#include "korvex/cli/window_tools.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/platform/processes/process.hpp"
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
// A child with the windows of `kind`; none when the system can make none.
struct WindowChild {
  korvex_testing::ChildProcess child;
  fs::path stop;
  // Runs on a failed start too, since start_windows sets `stop` before it polls. The temporary
  // stream closes at the end of its statement, so the file is complete before the wait begins; the
  // wait is capped at ten seconds.
  ~WindowChild() {
    std::ofstream(stop).put('x');
    child.wait_for(std::chrono::seconds(10));
  }
};

// The child gets the ready and stop paths first and `extra` after them. Null means that it
// couldn't be started, or that no ready file showed up; callers skip or fail on that.
std::unique_ptr<WindowChild> start_windows(const std::string& kind, std::vector<std::string> extra = {}) {
  fs::path folder = korvex_testing::scratch_folder("cli-windows-" + kind);
  std::vector<std::string> args{"windows", kind, (folder / "ready").string(), (folder / "stop").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto child = test_support::start_helper(args);
  if (!child) return nullptr;
  auto made = std::make_unique<WindowChild>();
  made->child = std::move(*child);
  made->stop = folder / "stop";
  // Polling also ends when the child exits, so one that can make no windows doesn't use up the
  // whole timeout. The second look for the ready file then tells a real start from an early exit.
  if (!korvex_testing::eventually([&] {
        return fs::exists(folder / "ready") || made->child.wait_for(std::chrono::milliseconds(0)).has_value();
      }) ||
      !fs::exists(folder / "ready")) {
    return nullptr;
  }
  return made;
}

constexpr std::string_view NEEDS_DISPLAY = "the window tests need a display: run them under xvfb-run";

TEST(WindowCommands, OffscreenAndMoveOnATestWindow) {
  auto made = start_windows("main", {"50", "-40"});
  if (!made) KORVEX_SKIP_OUTSIDE_CI(std::string(NEEDS_DISPLAY));
  const std::uint32_t pid = made->child.pid();
  std::optional<Window> main;
  // The assignment inside the condition keeps the window that was found, so `*main` is valid once
  // the assertion has passed.
  ASSERT_TRUE(korvex_testing::eventually([&] { return (main = window::find_main_window(pid)).has_value(); }));
  EXPECT_EQ(window::window_title(*main), "korvex test window");
  // Read before the command runs, because its output must name the place the window had until
  // then.
  Rect before = window::window_rect(*main).value();

  auto off = run({"offscreen", std::to_string(pid)});
  ASSERT_EQ(off.code, 0) << off.err;
  EXPECT_EQ(off.out,
            "moved off-screen; it was at " + std::to_string(before.left) + " " + std::to_string(before.top) + "\n");
  Rect after = window::window_rect(*main).value();
  // A negative top is raised to 0: off_screen_place turns a top of -40 into 0 but leaves 40 alone.
  EXPECT_EQ(after.top, 0);
  EXPECT_EQ(after.right - after.left, before.right - before.left);
  EXPECT_TRUE(window::is_window_off_screen(*main).value());
  // Again: it is moved to the same place, and says where it was.
  auto again = run({"offscreen", std::to_string(pid)});
  EXPECT_EQ(again.out, "moved off-screen; it was at " + std::to_string(after.left) + " 0\n");

  auto moved = run({"move", std::to_string(pid), "-100", "+20"});
  ASSERT_EQ(moved.code, 0) << moved.err;
  EXPECT_EQ(moved.out, "");
  Rect placed = window::window_rect(*main).value();
  EXPECT_EQ(placed.left, -100);
  EXPECT_EQ(placed.top, 20);
  // Only a window wholly past the left or right edge counts as off-screen; one that merely
  // straddles the edge at -100 doesn't.
  EXPECT_FALSE(window::is_window_off_screen(*main).value());
  // 2147483648 is one more than a 32-bit coordinate holds; a missing Y gives the same message.
  EXPECT_EQ(run({"move", std::to_string(pid), "2147483648", "0"}).err, "error: expected X Y\n");
  EXPECT_EQ(run({"move", std::to_string(pid), "1"}).err, "error: expected X Y\n");

  auto info = run({"info", std::to_string(pid)});
  if (!korvex_platform::process::gpu_memory(pid)) return;  // wine has no GPU memory figures: info stops before
  EXPECT_NE(info.out.find("  window: \"korvex test window\" at Rect { left: -100, top: 20, "), std::string::npos)
      << info.out;
}

TEST(WindowCommands, HiddenAndOwnedWindowsAreNoMainWindow) {
  for (const std::string kind : {"hidden", "owned"}) {
    auto made = start_windows(kind);
    if (!made) KORVEX_SKIP_OUTSIDE_CI(std::string(NEEDS_DISPLAY));
    const std::string pid = std::to_string(made->child.pid());
    // Asked once rather than polled, as an absence can't be waited for; start_windows has already
    // seen the ready file.
    EXPECT_FALSE(window::find_main_window(made->child.pid()).has_value()) << kind;
    EXPECT_EQ(run({"offscreen", pid}).err, "error: process " + pid + " has no visible window\n") << kind;
  }
}

TEST(WindowCommands, EqualAreasGiveOneOfTheTwo) {
  auto made = start_windows("equal");
  if (!made) KORVEX_SKIP_OUTSIDE_CI(std::string(NEEDS_DISPLAY));
  std::optional<Window> main;
  ASSERT_TRUE(
      korvex_testing::eventually([&] { return (main = window::find_main_window(made->child.pid())).has_value(); }));
  std::string title = window::window_title(*main);
  // choose_main_window keeps the first of equal areas, but the test doesn't fix the order in which
  // the windows are listed, so either title passes.
  EXPECT_TRUE(title == "first" || title == "second") << title;
}

}  // namespace
}  // namespace korvex_cli
