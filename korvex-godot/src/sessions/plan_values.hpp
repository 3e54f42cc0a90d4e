// The world plan Dictionary that plan_scenario and plan_draft return: the
// plan's wiring, blocks and games, each game with its launch made ready for
// start_game.
#pragma once

#include <string_view>

#include "godot/binding.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"

namespace korvex_godot::sessions {

godot::Dictionary world_plan_to_dictionary(const korvex_core::plan::WorldPlan& plan,
                                           const korvex_core::registry::RouterRegistry& registry,
                                           std::string_view routers_dir, std::string_view tools_dir);

}  // namespace korvex_godot::sessions
