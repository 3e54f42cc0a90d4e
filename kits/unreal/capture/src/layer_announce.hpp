// The kit's layer 0 on a channel, the same for both Direct3D sides: its
// announcement (the warning when the host draws on another GPU, layer 0's
// buffers freed, the layer set written, the line logged) and its buffers.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/unreal/capture/gpu.hpp"

namespace korvex_unreal::capture {

struct LayerAnnouncement {
  std::string_view prefix;  // "capture: " or "capture (D3D11): "
  std::string_view name;
  Luid luid;
  std::uint32_t width = 0, height = 0, color_format = 0, depth_format = 0, generation = 0;
};

void announce_layer(korvex_protocol::GuestChannel& channel, const LayerAnnouncement& layer);

// Layer 0's buffers, each step guarded against a channel cut short: a buffer
// taken for writing (none when all are busy), given back unpublished, published.
std::optional<std::uint32_t> take_buffer(korvex_protocol::GuestChannel& channel);
void give_back_buffer(korvex_protocol::GuestChannel& channel, std::uint32_t buffer);
void publish_buffer(korvex_protocol::GuestChannel& channel, std::uint32_t buffer,
                    const korvex_protocol::layers::BufferStamp& stamp);

}  // namespace korvex_unreal::capture
