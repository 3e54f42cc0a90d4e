// The graphics side until the hooks and the frame capture join the kit: no
// hooks are installed, no target is searched for, and nothing is captured.
#include "graphics.hpp"

namespace korvex_unreal::graphics {

void expect_targets(std::uint32_t, std::uint32_t, bool) {}
std::uint32_t targets_state() { return 0; }
void frame_captured(std::uint64_t) {}
std::string stats_text() { return "capture: not started"; }

}  // namespace korvex_unreal::graphics
