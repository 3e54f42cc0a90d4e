// Stacking a pile of 20 scenarios of 500 blocks and 500 wires each, where
// every lower block's instance name clashes with one already stacked, beside
// a plain copy of all the pile's records measured in the same run (aim: at
// most 10 times the copy).
//
//   build/release/korvex-core/stacking_bench
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "korvex/core/session/stacking.hpp"
#include "korvex/testing/memory.hpp"
#include "korvex/testing/timing.hpp"

using namespace korvex_core;

namespace {

volatile std::size_t g_sink = 0;

using korvex_testing::best_seconds;

// Item `item` uses blocks of its own router under the names every item uses.
scenario::Scenario pile_item(int item, int blocks, registry::RouterRegistry& registry) {
  scenario::Scenario s;
  s.scenario.name = "Item " + std::to_string(item);
  s.scenario.addons = {"hud", "addon" + std::to_string(item)};
  for (int j = 0; j < blocks; ++j) {
    const std::string id = "r" + std::to_string(item) + ".npc" + std::to_string(j % 10);
    if (!registry.blocks.contains(id)) {
      manifest::BlockManifest b;
      b.id = id;
      b.name = id;
      b.kind = "npc_group";
      registry.blocks[id] = b;
    }
    scenario::BlockUse use;
    use.use = id;
    use.instance = "npc" + std::to_string(j);
    use.settings["count"] = block_settings::SettingValue::number(j);
    s.block.push_back(std::move(use));
  }
  for (int j = 0; j < blocks; ++j)
    s.wire.push_back({"pose", "npc" + std::to_string(j), "npc" + std::to_string((j + 1) % blocks)});
  return s;
}

}  // namespace

int main() {
  korvex_testing::keep_freed_memory();
  registry::RouterRegistry registry;
  std::vector<session::StackItem> pile;
  for (int i = 0; i < 20; ++i) pile.push_back(session::StackItem::of_scenario(pile_item(i, 500, registry)));
  const std::vector<std::string> installed = {"hud"};

  const double copy = best_seconds(10, [&] {
    std::vector<session::StackItem> copied = pile;
    g_sink = g_sink + copied.size();
  });
  std::size_t blocks = 0;
  const double stack = best_seconds(10, [&] {
    auto result = session::stack_items(pile, registry, installed);
    blocks = result.scenario->block.size();
    g_sink = g_sink + blocks;
  });
  std::printf("stacking 20 scenarios of 500 blocks (%zu blocks stacked)\n", blocks);
  std::printf("  copy of the pile (reference)  %8.3f ms\n", copy * 1e3);
  std::printf("  stack_items                   %8.3f ms  (%.2f times the copy; aim: at most 10)\n", stack * 1e3,
              stack / copy);
  return 0;
}
