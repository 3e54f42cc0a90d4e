// The window helpers' rules (main window choice, off-screen test and place),
// the coordinates of `move`, and the window commands against a child: under
// wine on a virtual display the child's real windows; on Linux, which has no
// windows, the "no visible window" failure.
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
using window::Candidate;
using window::Rect;
using window::Window;

TEST(Coordinates, Table) {
  const std::vector<std::pair<std::string, std::optional<std::int32_t>>> cases = {
      {"0", 0},
      {"-100", -100},
      {"+20", 20},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"", std::nullopt},
      {"+", std::nullopt},
      {"+-1", std::nullopt},
      {"1.5", std::nullopt},
      {" 1", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [word, value] : cases) EXPECT_EQ(parse_coordinate(word), value) << word;
}

TEST(MainWindow, TheLargestVisibleUnownedWindowOfTheProcess) {
  const Rect small{0, 0, 100, 100};
  const Rect big{0, 0, 800, 600};
  struct Case {
    std::string what;
    std::vector<Candidate> windows;
    std::optional<Window> main;
  };
  const std::vector<Case> cases = {
      {"none", {}, std::nullopt},
      {"hidden only", {{Window{1}, 7, false, false, big}}, std::nullopt},
      {"owned only", {{Window{1}, 7, true, true, big}}, std::nullopt},
      {"another process", {{Window{1}, 8, false, true, big}}, std::nullopt},
      {"larger later wins", {{Window{1}, 7, false, true, small}, {Window{2}, 7, false, true, big}}, Window{2}},
      {"equal areas: the first", {{Window{1}, 7, false, true, small}, {Window{2}, 7, false, true, small}}, Window{1}},
      {"the hidden larger one is skipped",
       {{Window{1}, 7, false, true, small}, {Window{2}, 7, false, false, big}},
       Window{1}},
      {"an unreadable rectangle has area 0", {{Window{3}, 7, false, true, Rect{}}}, Window{3}},
      {"a width past 32 bits wraps, as the system's arithmetic does",
       {{Window{1}, 7, false, true, Rect{-2000000000, 0, 2000000000, 10}}, {Window{2}, 7, false, true, small}},
       Window{2}},
  };
  for (const Case& c : cases) EXPECT_EQ(window::choose_main_window(c.windows, 7), c.main) << c.what;
}

TEST(OffScreen, OnlyTheHorizontalPlaceCounts) {
  // A virtual screen from -1920 to 1920.
  const std::vector<std::pair<Rect, bool>> cases = {
      {Rect{0, 0, 100, 100}, false},       {Rect{-2000, 0, -1900, 100}, false},  // straddles the left edge
      {Rect{-2100, 0, -1920, 100}, true},                                        // its right edge at the screen's left
      {Rect{1920, 0, 2000, 100}, true},    {Rect{1919, 0, 2000, 100}, false},
      {Rect{0, -5000, 100, -4000}, false},  // above every monitor
  };
  for (const auto& [rect, off] : cases) EXPECT_EQ(window::is_rect_off_screen(rect, -1920, 3840), off);
  EXPECT_EQ(window::off_screen_place(Rect{10, -40, 410, 260}, -1920, 3840), (window::Point{2020, 0}));
  EXPECT_EQ(window::off_screen_place(Rect{10, 40, 410, 340}, 0, 1280), (window::Point{1380, 40}));
  EXPECT_EQ(window::rect_text(Rect{-1, 2, 3, 4}), "Rect { left: -1, top: 2, right: 3, bottom: 4 }");
}

}  // namespace
}  // namespace korvex_cli
