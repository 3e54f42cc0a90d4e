// The one conversion from a builder draft Dictionary to korvex-host's draft
// record, shared by save_draft and plan_draft.
#pragma once

#include "godot/binding.hpp"
#include "korvex/host/sessions/drafts.hpp"

namespace korvex_godot::sessions {

// Never fails: every missing or unusable value takes its default.
korvex_host::sessions::Draft draft_of(const godot::Dictionary& draft);

}  // namespace korvex_godot::sessions
