// The world plan Dictionary that plan_scenario and plan_draft return: the
// plan's wiring, blocks and games, each game with its launch ready for
// start_game, from korvex-host's plan view.
#pragma once

#include "godot/binding.hpp"
#include "korvex/host/sessions/plans.hpp"

namespace korvex_godot::sessions {

// The kinds of a game's launch Dictionary, which the plan writes and
// start_game reads: a program, an address, no launch recipe, or a recipe
// that couldn't be built (its "error").
inline constexpr const char* LAUNCH_PROGRAM = "program";
inline constexpr const char* LAUNCH_URL = "url";
inline constexpr const char* LAUNCH_NONE = "none";
inline constexpr const char* LAUNCH_ERROR = "error";

godot::Dictionary plan_view_to_dictionary(const korvex_host::sessions::PlanView& view);

}  // namespace korvex_godot::sessions
