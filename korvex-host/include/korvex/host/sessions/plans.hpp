// Scenarios as the sessions class shows them: the scenario list (what keeps
// each from being played, which of its games this PC has, its RAM need and
// cover), and the world plans of a scenario file and of a builder draft,
// each planned game with its launch made ready to start and the plan's
// wiring as the player reads it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/core/experience/experience.hpp"
#include "korvex/core/manifest/records.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario.hpp"
#include "korvex/host/sessions/drafts.hpp"
#include "korvex/host/sessions/launch.hpp"
#include "korvex/result.hpp"

namespace korvex_host::sessions {

// What the plan says of one of its games beyond the plan's own record.
struct PlannedGameView {
  bool steered = false;                                       // a steering line wires one of its blocks
  std::optional<korvex_core::manifest::AntiCheat> anticheat;  // its installed router's
  std::optional<ResolvedLaunch> launch;                       // none without a launch recipe
};

struct PlanView {
  korvex_core::plan::WorldPlan plan;
  std::vector<std::string> wiring;     // the wiring lines, then the collision hub's and the entity registry's
  std::vector<PlannedGameView> games;  // one per game of the plan, in its order
};

// The plan's view; launch recipes resolved with the router's placeholders,
// the Steam libraries scanned at most once, and only when a recipe uses the
// game's folder.
PlanView plan_view(korvex_core::plan::WorldPlan plan, const korvex_core::registry::RouterRegistry& registry,
                   std::string_view routers_dir, std::string_view tools_dir);

// An experience as shown: a blank title takes the scenario's name.
korvex_core::experience::Experience shown_experience(korvex_core::experience::Experience experience,
                                                     std::string_view scenario_name);

struct ScenarioPlan {
  PlanView view;
  std::optional<korvex_core::experience::Experience> experience;  // as shown
  std::vector<std::string> addons;
  std::vector<korvex_core::scenario::DeviceUse> devices;
};
// The plan of the scenario file; the routers folder or the file that
// doesn't read is the error.
korvex::Result<ScenarioPlan, std::string> plan_scenario(const std::filesystem::path& path, std::string_view routers_dir,
                                                        std::string_view tools_dir);

// One connection of a draft's wiring, for the builder.
struct DraftConnection {
  std::string to;    // the instance that needs it
  std::string need;  // the port
  std::string from;  // the instance that gives it, or "korvex"
  bool chosen = false;
};
struct DraftPlan {
  PlanView view;
  std::vector<DraftConnection> connections;
  double ram_gb = 0;  // the games' and the host's
};
// The plan of a draft against the installed routers (none when they don't load).
DraftPlan plan_draft(const Draft& draft, std::string_view routers_dir, std::string_view tools_dir);

// A scenario file of the list that reads.
struct ListedScenario {
  std::filesystem::path path;
  std::string name;
  std::string description;
  std::vector<std::string> problems;  // the plan's, then what each game's detection status asks for
  std::string ownership;              // how many of its games this PC has
  std::optional<korvex_core::experience::Experience> experience;  // as shown
  std::optional<std::filesystem::path> cover;
  std::vector<std::string> games;  // the names of its games that aren't builtin
  double ram_gb = 0;               // the games' and the host's
  std::string ram_warning;         // empty when the free memory suffices or isn't known
};
// A scenario file of the list that doesn't read.
struct UnreadableScenario {
  std::filesystem::path path;
  std::string error;
};

struct ScenarioList {
  std::vector<std::variant<ListedScenario, UnreadableScenario>> scenarios;  // in the folder's order
  std::vector<std::string> errors;                                          // lines for the engine's error output
};

ScenarioList list_scenarios(const std::filesystem::path& scenarios_dir, std::string_view routers_dir,
                            std::string_view tools_dir);

}  // namespace korvex_host::sessions
