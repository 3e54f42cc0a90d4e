// The showcase's scenario: two games played as the project's scripts play
// them. KorvexSessions lists the games of the scenario's routers folder and
// plans the scenario; each game of the plan is started with `start_game` from
// a tools folder of links to the built programs (the `{tools}` of the launch
// recipes) and shown by a KorvexGuestView made from its plan game; a
// KorvexScheduler node, set up for the scenario and watching the views, hands
// out the stages. The free-RAM figure is then pushed low, which puts the
// background game to sleep (its process stops), and high again, which wakes
// it; each view's picture is saved as PNG, and the views leave, which ends
// both games.
#pragma once

#include <chrono>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_showcase {

inline constexpr std::string_view SCENARIO_FILE = "two_games.toml";
inline constexpr std::string_view SCENARIO_ROUTERS = "routers";
// The free RAM, in GB, the scheduler is told of to put the background game
// to sleep, and then to wake it.
inline constexpr double LOW_RAM_GB = 1.0;
inline constexpr double ROOMY_RAM_GB = 5.0;

struct ScenarioOptions {
  std::string library;           // the extension library
  std::filesystem::path folder;  // holds SCENARIO_FILE and the SCENARIO_ROUTERS folder
  std::string mock_guest;        // the programs the tools folder links to
  std::string demo_world;
  std::filesystem::path out;                  // the pictures, the tools folder and the host project go here
  std::chrono::milliseconds patience{30000};  // for each game to show, sleep, wake and end
};

// One game of the plan as the showcase played it.
struct ScenarioGame {
  std::string router;
  std::filesystem::path png;  // the picture its view showed last
  std::uint32_t width = 0, height = 0;
};

struct ScenarioReport {
  std::vector<ScenarioGame> games;  // in the plan's order
};

// Plays the scenario, writing "[showcase] " lines and the engine's own lines
// (the views', the scheduler's) to `out`; the error text when a step fails.
// The games are ended either way.
korvex::Result<ScenarioReport, std::string> run_scenario(const ScenarioOptions& options, std::ostream& out);

}  // namespace korvex_showcase
