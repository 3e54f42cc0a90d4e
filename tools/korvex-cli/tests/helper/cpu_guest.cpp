// The helper as a small guest with CPU pictures, as `host-test --spawn` starts
// a guest: "--game-id ID --discovery NAME". It claims the host's offer (trying
// for up to 20 s), announces one CPU layer of 64x48 pixels with depth stored
// bottom row first, and publishes a picture every 10 ms: an opaque square in
// the middle (red, 3 m away; the top-left pixel of the square blue) on a
// transparent background. It writes a line on standard output once connected,
// sends one Custom event ("cpu.hello", "hi") first and ends when the host says it is exiting, or
// after a minute. With `one_frame` it publishes its picture once and ends as
// soon as the host holds that buffer: a run that took one frame and then saw
// its guest end, whatever the machine's load. A game id that begins
// "silent." makes a guest that never connects: it only waits, for a minute.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "korvex/base/system.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/guest_channel.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/messages.hpp"
#include "korvex/protocol/names.hpp"

namespace kp = korvex_protocol;

namespace {

constexpr std::uint32_t WIDTH = 64;
constexpr std::uint32_t HEIGHT = 48;
constexpr std::size_t PLANE = std::size_t{WIDTH} * HEIGHT * 4;
constexpr std::size_t BUFFER = PLANE * 2;

// Writes the picture into `at`, top row first in the picture, stored bottom row first.
void draw(std::uint8_t* at) {
  for (std::uint32_t y = 0; y < HEIGHT; ++y) {
    const std::uint32_t stored = HEIGHT - 1 - y;
    for (std::uint32_t x = 0; x < WIDTH; ++x) {
      std::uint8_t* pixel = at + (std::size_t{stored} * WIDTH + x) * 4;
      float* depth = reinterpret_cast<float*>(at + PLANE) + std::size_t{stored} * WIDTH + x;
      const bool square = x >= 16 && x < 48 && y >= 12 && y < 36;
      const bool corner = x == 16 && y == 12;
      pixel[0] = square && !corner ? 255 : 0;
      pixel[1] = 0;
      pixel[2] = corner ? 255 : 0;
      pixel[3] = square ? 255 : 0;
      *depth = square ? 3.0f : 0.0f;
    }
  }
}

}  // namespace

int run_cpu_guest(std::string_view game_id, std::string_view discovery, bool one_frame) {
  using Clock = std::chrono::steady_clock;
  if (game_id.starts_with("silent.")) {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  const auto give_up = Clock::now() + std::chrono::seconds(20);
  korvex::Result<std::string, kp::ProtocolError> name = kp::Discovery::claim(discovery, game_id);
  while (!name && Clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    name = kp::Discovery::claim(discovery, game_id);
  }
  if (!name) return 3;
  auto channel = kp::GuestChannel::open(*name);
  if (!channel) return 4;
  // A line of its own on standard output, as games write them.
  std::printf("cpu guest: connected as `%s`\n", std::string(game_id).c_str());
  std::fflush(stdout);
  const std::string pictures = "Local\\Korvex_CliGuest_" + std::to_string(korvex_base::system::current_process_id());
  auto mapping = kp::SharedMemory::create(pictures, BUFFER * kp::LAYER_BUFFERS);
  if (!mapping) return 5;

  kp::layers::reset_layer(channel->layer_buffers(), 0);
  kp::LayerSet set{};
  kp::LayerDesc& desc = set.layers[0];
  desc.kind = 1;
  desc.placement = 1;
  desc.width = WIDTH;
  desc.height = HEIGHT;
  desc.color_format = 28;
  desc.depth_format = 41;
  desc.buffer_count = kp::LAYER_BUFFERS;
  desc.generation = 1;
  desc.flags = kp::LayerFlags::CPU | kp::LayerFlags::FLIP_Y;
  kp::names::write_fixed(desc.name, pictures);
  channel->write_layer_set(set);
  channel->set_guest_state(kp::GuestState::Connected);
  kp::Custom hello{};
  kp::names::write_fixed(hello.name, "cpu.hello");
  kp::names::write_fixed(hello.data, "hi");
  channel->send(kp::Message(hello));

  const auto stop = Clock::now() + std::chrono::minutes(1);
  std::uint64_t frame = 0;
  std::optional<std::uint32_t> published;  // the one picture's buffer, with `one_frame`
  while (Clock::now() < stop && channel->host_state() != static_cast<std::uint32_t>(kp::HostState::Exiting)) {
    channel->beat();
    if (published) {
      if (kp::layers::state_of(channel->layer_buffers(), 0, *published) == kp::BufferState::Held) break;
    } else if (auto index = kp::layers::acquire_write_buffer(channel->layer_buffers(), 0, kp::LAYER_BUFFERS)) {
      draw(mapping->data() + BUFFER * *index);
      auto camera = channel->read_camera();
      kp::layers::publish_buffer(channel->layer_buffers(), 0, *index,
                                 {++frame, 0, camera ? camera->camera_id : 0, desc.generation});
      if (one_frame) published = *index;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  channel->set_guest_state(kp::GuestState::Closed);
  return 0;
}
