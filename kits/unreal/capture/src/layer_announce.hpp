// Announcing the kit's layer 0 on a channel, the same for both Direct3D
// sides: the warning when the host draws on another GPU, layer 0's buffers
// freed, the layer set written, the line logged.
#pragma once

#include <cstdint>
#include <string_view>

#include "korvex/protocol/guest_channel.hpp"
#include "korvex/unreal/capture/gpu.hpp"

namespace korvex_unreal::capture {

struct LayerAnnouncement {
  std::string_view prefix;  // "capture: " or "capture (D3D11): "
  std::string_view name;
  Luid luid;
  std::uint32_t width = 0, height = 0, color_format = 0, depth_format = 0, generation = 0;
};

void announce_layer(korvex_protocol::GuestChannel& channel, const LayerAnnouncement& layer);

}  // namespace korvex_unreal::capture
