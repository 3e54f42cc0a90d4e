// What the exports forward to the graphics side (hooks and frame capture):
// arming the search for the game's render targets, its state, the frame the
// scripts report as captured, and the capture's statistics text.
#pragma once

#include <cstdint>
#include <string>

namespace korvex_unreal::graphics {

void expect_targets(std::uint32_t width, std::uint32_t height, bool depth);
std::uint32_t targets_state();
void frame_captured(std::uint64_t frame);
std::string stats_text();

}  // namespace korvex_unreal::graphics
