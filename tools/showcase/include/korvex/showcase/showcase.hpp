// The showcase on the engine stand-in, which its tests drive (the main job is
// the engine project godot/ in the real engine): a host shows the test guest. It loads
// the extension, puts a KorvexGuestView for the test guest's game in the
// scene, starts mock_guest (which finds the view through the discovery table
// as a game does), runs frames for a while, saves the picture the view shows
// as PNG files (colour, and depth as grey levels) beside the report of a
// KorvexBench that measured the run (bench.csv, summary.txt), asks the guest one
// question through the view and exits, which ends the guest. The two-game
// scenario is scenario.hpp's.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "korvex/result.hpp"
#include "korvex/showcase/scenario.hpp"
#include "korvex/showcase/stage.hpp"

namespace korvex_showcase {

inline constexpr std::string_view SHOWCASE_GAME = "fake.cube";
inline constexpr std::string_view INFO_QUERY = "info";
// Where the test guest's walkers circle, as its "--npcs" takes it.
inline constexpr std::string_view WALKERS_AT = "0,0,30";  // behind the camera, out of the picture
// Where the test guest's ramp lies, as its "--ramp" takes it (beside the
// walkers, out of the picture), and where the hub's camera looks from.
inline constexpr std::string_view RAMP_AT = "0,1,24";
inline constexpr float HUB_CAMERA[3] = {0, 1.6f, 20};

struct ShowcaseOptions {
  std::string library;  // the extension library
  std::string guest;    // the mock_guest program
  std::filesystem::path out;
  std::filesystem::path addons;  // Lua addons run beside the view; none when empty
  std::chrono::milliseconds run_for{3000};
  std::chrono::milliseconds patience{30000};  // for the guest to show, answer and end
};

struct ShowcaseReport {
  std::filesystem::path colour_png;
  std::optional<std::filesystem::path> depth_png;  // when the picture has depth
  std::uint32_t width = 0, height = 0;
  std::int64_t frames_shown = 0;
  QueryReply info;  // the guest's answer to "info"
  // The entity registry's sources once the guest's walkers reached it.
  std::vector<EntitySourceCount> entity_sources;
  // The collision hub's get_stats once the ramp's chunks were bodies near the camera.
  std::string collision_stats;
  int guest_exit = -1;
  // A KorvexBench's report of the run: its CSV and summary beside the PNGs.
  std::filesystem::path bench_csv;
  std::filesystem::path bench_summary;
};

// Runs the showcase, writing "[showcase] " lines to `out`; the error text when
// a step fails (the guest is ended then).
korvex::Result<ShowcaseReport, std::string> run_showcase(const ShowcaseOptions& options, std::ostream& out);

}  // namespace korvex_showcase
