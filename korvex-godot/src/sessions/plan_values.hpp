// The world plan Dictionary that plan_scenario and plan_draft return: the
// plan's wiring, blocks and games, each game with its launch ready for
// start_game, from korvex-host's plan view.
#pragma once

#include "godot/binding.hpp"
#include "korvex/host/sessions/plans.hpp"

namespace korvex_godot::sessions {

godot::Dictionary plan_view_to_dictionary(const korvex_host::sessions::PlanView& view);

}  // namespace korvex_godot::sessions
