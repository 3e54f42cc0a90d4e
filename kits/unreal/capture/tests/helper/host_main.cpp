// The host's side of the capture's two-process test: makes the channel named
// on its command line (with the adapter LUID given), waits for the kit's
// first published frame in layer 0, takes it as a host does and hands it
// back, and answers by its exit code whether the layer and the frame were
// what the kit must publish: 0 yes, 1 bad arguments, 2 no channel, 3 nothing
// published in time, 4 a wrong layer description, 5 a wrong frame.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/layers.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 1;
  const std::string name = argv[1];
  const auto luid_low = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const std::string base_name = argv[3];
  auto channel = korvex_protocol::Channel::create(name, "kit-game");
  if (!channel) return 2;
  channel->set_adapter_luid(luid_low, 0);
  namespace layers = korvex_protocol::layers;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::optional<layers::Acquired> frame;
  while (!frame) {
    if (std::chrono::steady_clock::now() > deadline) return 3;
    channel->beat();
    frame = layers::acquire_newest(channel->layout().layer_buffers, 0, 3, 1, 0, ~0ull);
    if (!frame) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  const korvex_protocol::LayerDesc& desc = channel->layout().layer_set.layers[0];
  const std::string published_name(reinterpret_cast<const char*>(desc.name.data()),
                                   strnlen(reinterpret_cast<const char*>(desc.name.data()), desc.name.size()));
  const bool layer_ok = desc.kind == 1 && desc.width == 1280 && desc.height == 720 && desc.color_format == 28 &&
                        desc.depth_format == 41 && desc.buffer_count == 3 && desc.generation == 1 &&
                        desc.adapter_luid_low == luid_low && published_name == base_name;
  const bool frame_ok =
      frame->frame_id == 1 && frame->camera_id == 42 && frame->ready_value == 1 && frame->generation == 1;
  layers::release_buffer(channel->layout().layer_buffers, 0, frame->index);
  if (!layer_ok) return 4;
  return frame_ok ? 0 : 5;
}
