// Layer 0's announcement: a layer of shared pictures (kind 1, three buffers),
// layers 1 to 3 zero.
#include "layer_announce.hpp"

#include "korvex/protocol/guarded_access.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/unreal/hooking/log_line.hpp"
#include "texts.hpp"

namespace korvex_unreal::capture {

// Called by PresentCopy before it takes a buffer, because the reset here frees all of layer 0's
// buffers. A different GPU only brings a warning, and the announcement goes on.
void announce_layer(korvex_protocol::GuestChannel& channel, const LayerAnnouncement& layer) {
  // A zero host LUID means there is nothing to compare with, so no warning is logged.
  const Luid host{channel.adapter_luid_low(), channel.adapter_luid_high()};
  if (!host.zero() && host != layer.luid) log_line(texts::other_gpu(layer.prefix, layer.luid, host));
  korvex_protocol::run_guarded(channel.memory(),
                               [&] { korvex_protocol::layers::reset_layer(channel.layer_buffers(), 0); });
  // Value-initialised, so every field not set below is written as zero.
  korvex_protocol::LayerSet set{};
  korvex_protocol::LayerDesc& desc = set.layers[0];
  desc.kind = 1;
  desc.width = layer.width;
  desc.height = layer.height;
  desc.color_format = layer.color_format;
  desc.depth_format = layer.depth_format;
  desc.buffer_count = korvex_protocol::LAYER_BUFFERS;
  desc.adapter_luid_low = layer.luid.low;
  desc.adapter_luid_high = layer.luid.high;
  desc.generation = layer.generation;
  korvex_protocol::names::write_fixed(desc.name, layer.name);
  channel.write_layer_set(set);
  log_line(texts::announced(layer.prefix, layer.name));
}

// The fallback is an empty optional, so a channel cut short looks to the caller just like all
// buffers being busy, and PresentCopy counts both as skipped_busy.
std::optional<std::uint32_t> take_buffer(korvex_protocol::GuestChannel& channel) {
  return korvex_protocol::guarded_or(channel.memory(), std::optional<std::uint32_t>{}, [&] {
    return korvex_protocol::layers::acquire_write_buffer(channel.layer_buffers(), 0, korvex_protocol::LAYER_BUFFERS);
  });
}

// For a buffer from take_buffer whose copy did not succeed; without it the buffer would stay
// taken.
void give_back_buffer(korvex_protocol::GuestChannel& channel, std::uint32_t buffer) {
  korvex_protocol::run_guarded(channel.memory(),
                               [&] { korvex_protocol::layers::give_back(channel.layer_buffers(), 0, buffer); });
}

// Call only after the copy was issued, since the stamp carries the value that copy returned.
void publish_buffer(korvex_protocol::GuestChannel& channel, std::uint32_t buffer,
                    const korvex_protocol::layers::BufferStamp& stamp) {
  korvex_protocol::run_guarded(
      channel.memory(), [&] { korvex_protocol::layers::publish_buffer(channel.layer_buffers(), 0, buffer, stamp); });
}

}  // namespace korvex_unreal::capture
