// Hand-made world plans for the sleep model's and the scheduler's tests:
// blocks with their costs and ports in a registry, games with their block
// instances in a plan.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"

namespace korvex_host::scheduler {

using korvex_core::manifest::BlockManifest;
using korvex_core::manifest::Protocol;
using korvex_core::plan::PlannedBlock;
using korvex_core::plan::PlannedGame;
using korvex_core::plan::WorldPlan;
using korvex_core::registry::RouterRegistry;

// Fills in the fields set here and leaves the rest of the manifest at its defaults. emplace
// doesn't overwrite, so a second call with the same id can't change the first block's cost.
inline void add_block(RouterRegistry& registry, const std::string& id, std::vector<std::string> gives, double ram_gb,
                      bool must_stay_awake = false) {
  BlockManifest block;
  block.id = id;
  block.gives = std::move(gives);
  block.cost.ram_gb = ram_gb;
  block.cost.must_stay_awake = must_stay_awake;
  registry.blocks.emplace(id, block);
}

// Doesn't look the block up in the registry, so a test can plan a block that was never registered.
inline PlannedBlock planned_block(const std::string& instance, const std::string& block, const std::string& router) {
  PlannedBlock planned;
  planned.instance = instance;
  planned.block = block;
  planned.router = router;
  return planned;
}

// Each pair is {instance, block id}. The instance name goes into the game's own list and a
// matching planned block into the plan; both are appended, so the order of calls fixes the order
// of `plan.games`, which the tests index.
inline void add_game(WorldPlan& plan, const std::string& router, const std::string& name,
                     const std::vector<std::pair<std::string, std::string>>& instance_blocks,
                     Protocol protocol = Protocol::korvex) {
  PlannedGame game;
  game.router = router;
  game.name = name;
  game.protocol = protocol;
  for (const auto& [instance, block] : instance_blocks) {
    game.blocks.push_back(instance);
    plan.blocks.push_back(planned_block(instance, block, router));
  }
  plan.games.push_back(std::move(game));
}

}  // namespace korvex_host::scheduler
