// A scenario's RAM need from its plan and the installed blocks, and the
// warning for a given free RAM, figures with one decimal.
#include "korvex/host/sessions/ram_need.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>
#include <utility>

namespace korvex_host::sessions {
namespace {

using korvex_core::plan::PlannedBlock;
using korvex_core::plan::WorldPlan;
using korvex_core::registry::RouterRegistry;

// Adds up a scenario's RAM from small fixed plans and compares the warnings as whole sentences.
// The two builders feed the summing tests: the registry gives each block its cost and the plan
// says which router uses it, so changing a figure in either moves the expected sums. The warning
// test builds its needs by hand.
RouterRegistry registry_of_blocks() {
  RouterRegistry registry;
  // The first element alone names std::pair and so sets the type of the whole list. Its figure
  // must stay a double: with 4 for 4.0 the list would hold ints and 1.5 would become 1.
  for (auto [id, ram_gb] : {std::pair{"vein.map", 4.0}, {"vein.npcs", 1.5}, {"arc.cab", 2.25}, {"korvex.world", 0.5}}) {
    korvex_core::manifest::BlockManifest block;
    block.id = id;
    block.cost.ram_gb = ram_gb;
    registry.blocks.emplace(id, block);
  }
  return registry;
}

// Blocks in plan order; "vein.gone" isn't installed and adds nothing.
WorldPlan plan_of_blocks() {
  WorldPlan plan;
  for (auto [instance, block, router] : {std::tuple{"map", "vein.map", "vein"},
                                         {"npcs", "vein.npcs", "vein"},
                                         {"gone", "vein.gone", "vein"},
                                         {"cab", "arc.cab", "arc"},
                                         {"world", "korvex.world", "korvex"}}) {
    PlannedBlock planned;
    planned.instance = instance;
    planned.block = block;
    planned.router = router;
    plan.blocks.push_back(planned);
  }
  return plan;
}

TEST(ScenarioRam, SumsTheBlocksOfRoutersNotSkipped) {
  struct Row {
    std::vector<std::string> skip;
    double games_gb;
  };
  // The installed blocks give 4.0 + 1.5 + 2.25 + 0.5 = 8.25, and 6.0 without arc. The last row
  // skips nothing, as a router's name must match whole and in the same case.
  const std::vector<Row> rows = {
      {{}, 8.25}, {{"arc"}, 6.0}, {{"vein", "korvex"}, 2.25}, {{"vein", "arc", "korvex"}, 0.0}, {{"Arc", "vei"}, 8.25},
  };
  for (const Row& row : rows) {
    RamNeed need = scenario_ram_gb(plan_of_blocks(), registry_of_blocks(), row.skip);
    EXPECT_DOUBLE_EQ(need.games_gb, row.games_gb) << ::testing::PrintToString(row.skip);
    EXPECT_EQ(need.host_gb, 1.0);
  }
}

TEST(ScenarioRam, EmptyPlanOrRegistryNeedsOnlyTheHost) {
  EXPECT_EQ(scenario_ram_gb(WorldPlan{}, registry_of_blocks(), {}), (RamNeed{0.0, 1.0}));
  EXPECT_EQ(scenario_ram_gb(plan_of_blocks(), RouterRegistry{}, {}), (RamNeed{0.0, 1.0}));
}

TEST(RamWarning, TightAboveOrNone) {
  const std::string above =
      "needs about 7.0 GB of RAM, but only 6.5 GB is free: close other programs, or Korvex will put games to sleep";
  struct Row {
    RamNeed need;
    double free_gb;
    std::optional<std::string> warning;
  };
  // The tight warning starts above 0.85 of the free RAM: for 8.0 that is 6.8, which 7.0 exceeds. A
  // need equal to the free RAM is still tight. 2.96 + 1.0 = 3.96 and 4.04 both print as 4.0. NaN
  // gives no warning.
  const std::vector<Row> rows = {
      {{6.0, 1.0}, 8.0, "needs about 7.0 GB of the 8.0 GB of RAM that's free: it will be tight"},
      {{6.0, 1.0}, 6.5, above},
      // 7.0 is not above 0.85 of 9.0 (7.65).
      {{6.0, 1.0}, 9.0, std::nullopt},
      {{6.0, 1.0}, 7.0, "needs about 7.0 GB of the 7.0 GB of RAM that's free: it will be tight"},
      {{11.5, 1.0},
       12.0,
       "needs about 12.5 GB of RAM, but only 12.0 GB is free: close other programs, or Korvex will put games to "
       "sleep"},
      {{2.96, 1.0}, 4.04, "needs about 4.0 GB of the 4.0 GB of RAM that's free: it will be tight"},
      {{0.0, 1.0}, std::numeric_limits<double>::quiet_NaN(), std::nullopt},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(ram_warning(row.need, row.free_gb), row.warning) << row.need.games_gb << " + 1.0 of " << row.free_gb;
  }
}

}  // namespace
}  // namespace korvex_host::sessions
