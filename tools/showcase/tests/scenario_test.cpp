// The showcase's two-game scenario end to end: KorvexSessions lists and plans
// the scenario of godot/showcase/scenario, starts mock_guest and demo_world
// as real processes through `start_game`, a KorvexScheduler hands out their
// stages, puts the background game to sleep when free RAM reads low and wakes
// it when there is room; the pictures are saved and both games exit. The
// lines the showcase writes are checked in their order.
#include <gtest/gtest.h>

#include <png.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/showcase/scenario.hpp"

namespace korvex_showcase {
namespace {

using namespace std::chrono_literals;

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(ShowcaseScenario, PlansStartsStagesSleepsWakesSavesAndEndsBothGames) {
  ScenarioOptions options;
  options.library = KORVEX_GODOT_LIBRARY;
  options.folder = SHOWCASE_SCENARIO;
  options.mock_guest = MOCK_GUEST_PROGRAM;
  options.demo_world = DEMO_WORLD_PROGRAM;
  options.out = std::filesystem::temp_directory_path() /
                ("korvex_showcase_scenario_" + std::to_string(korvex_base::system::current_process_id()));
  std::filesystem::remove_all(options.out);
  std::ostringstream out;
  auto report = run_scenario(options, out);
  ASSERT_TRUE(report) << report.error() << "\n" << out.str();
  const std::vector<std::string> lines = lines_of(out.str());

  // Each of these begins a line, in this order (other lines may come between).
  const std::vector<std::string> expected = {
      "[showcase] game Demo World (demo): Ready",
      "[showcase] game Mock Guest (mock): Ready",
      "[showcase] plan \"Two Games\": playable, World mock.world",
      "[showcase] wiring: entity registry <- mock.world (as `mock.world`)",
      "[showcase] wiring: entity registry <- demo.yard (as `demo.yard`)",
      "[showcase] started mock with mock_guest",
      "[showcase] started demo with demo_world",
      "[scheduler] ",
      "[scheduler] ",
      "[showcase] free RAM now reads 1.0 GB",
      "[scheduler] demo asleep: free RAM 1.0 GB is low",
      "[showcase] game_slept(demo, ram guard)",
      "[showcase] demo is asleep: its process is stopped",
      "[showcase] free RAM now reads 5.0 GB",
      "[scheduler] demo awake",
      "[showcase] game_woke(demo)",
      "[showcase] demo is awake: its pictures go on",
      "[showcase] picture of mock: ",
      "[showcase] picture of demo: ",
      "[showcase] mock exited",
      "[showcase] demo exited",
  };
  std::size_t at = 0;
  for (const std::string& want : expected) {
    while (at < lines.size() && lines[at].rfind(want, 0) != 0) ++at;
    ASSERT_LT(at, lines.size()) << "no line \"" << want << "\" in its place:\n" << out.str();
    ++at;
  }
  // Nothing of the plan games is refused by their views, and the plan has no problem.
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("KorvexGuestView::"), std::string::npos) << line;
    EXPECT_NE(line.rfind("[showcase] problem: ", 0), 0u) << line;
  }
  // Both stages, whichever comes first.
  for (const std::string& stage : {"[scheduler] mock: frame cap none, resolution x1, normal priority",
                                   "[scheduler] demo: frame cap 30, resolution x1, low priority, EcoQoS"})
    EXPECT_NE(std::find(lines.begin(), lines.end(), stage), lines.end()) << stage << "\n" << out.str();

  // The pictures as PNG files of the host's small viewport.
  ASSERT_EQ(report->games.size(), 2u);
  EXPECT_EQ(report->games[0].router, "mock");
  EXPECT_EQ(report->games[1].router, "demo");
  for (const ScenarioGame& game : report->games) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, game.png.c_str())) << game.png;
    EXPECT_EQ(image.width, game.width) << game.router;
    EXPECT_EQ(image.height, game.height) << game.router;
    EXPECT_LE(image.width, 320u) << game.router;
    png_image_free(&image);
  }
  std::filesystem::remove_all(options.out);
}

}  // namespace
}  // namespace korvex_showcase
