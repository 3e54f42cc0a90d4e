// The one conversion from a builder draft to a scenario record, shared by
// save_draft and plan_draft.
#pragma once

#include "godot/binding.hpp"
#include "korvex/core/scenario/scenario.hpp"

namespace korvex_godot::sessions {

// Never fails: every missing or unusable value takes its default.
korvex_core::scenario::Scenario draft_to_scenario(const godot::Dictionary& draft);

}  // namespace korvex_godot::sessions
