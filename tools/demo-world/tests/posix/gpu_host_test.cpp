// Two processes: this test plays a host that publishes its adapter, and
// demo_world --d3d11 sends its pictures through Direct3D 11 (the stand-in
// objects on Linux) into textures shared on that adapter; a host without an
// adapter gets CPU pictures instead.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>
#include "korvex/testing/child_process.hpp"
#include "host_camera.hpp"
#include "korvex/base/system.hpp"
#include "korvex/demo_world/raycast.hpp"
#include "korvex/demo_world/sample.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace korvex_demo_world {
namespace {

namespace kp = korvex_protocol;
namespace d3d12 = korvex_platform::d3d12;
using Clock = std::chrono::steady_clock;

// The sample looks in the standard discovery table; another test holding it
// is waited for.
std::optional<kp::Discovery> standard_discovery() {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until) {
    if (auto discovery = kp::Discovery::create()) return std::move(*discovery);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

kp::Camera test_camera() { return korvex_demo_world::test_support::host_camera(160, 90); }

template <class Done>
bool serve_until(kp::Channel& channel, kp::Discovery& discovery, Done done) {
  const auto until = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < until) {
    channel.beat();
    discovery.beat();
    while (true) {
      auto message = channel.receive();
      if (!message || !*message) break;
    }
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

struct Session {
  kp::Discovery discovery;
  kp::Channel channel;
  korvex_testing::ChildProcess child;
};

std::optional<Session> start(std::string_view tag, std::optional<d3d12::Luid> adapter,
                             kp::Camera camera = test_camera()) {
  auto discovery = standard_discovery();
  if (!discovery) return std::nullopt;
  const std::string game =
      "demo-world." + std::string(tag) + "." + std::to_string(korvex_base::system::current_process_id());
  auto channel = kp::Channel::create(kp::names::channel_name(game, korvex_base::system::current_process_id()), game);
  if (!channel) return std::nullopt;
  channel->set_host_state(kp::HostState::Ready);
  if (adapter) channel->set_adapter_luid(adapter->low, adapter->high);
  channel->write_camera(camera);
  if (!discovery->register_entry(game, 0, channel->name())) return std::nullopt;
  auto child = korvex_testing::ChildProcess::start(DEMO_WORLD_PROGRAM, {"--game-id", game, "--d3d11"});
  if (!child) return std::nullopt;
  return Session{std::move(*discovery), std::move(*channel), std::move(*child)};
}

void finish(Session& session) {
  session.channel.set_host_state(kp::HostState::Exiting);
  std::optional<int> code;
  ASSERT_TRUE(serve_until(session.channel, session.discovery,
                          [&] { return (code = session.child.wait_for(std::chrono::milliseconds(1))).has_value(); }));
  EXPECT_EQ(*code, 0);
}

TEST(DemoWorldGpu, PicturesGoThroughDirect3D11OnTheHostsAdapter) {
  auto session = start("gpu", korvex_platform::gpu_standin::ADAPTER);
  ASSERT_TRUE(session) << "no host for demo_world";
  kp::Channel& channel = session->channel;
  d3d12::Interface device = korvex_platform::gpu_standin::make_device();

  std::vector<std::uint8_t> colour;
  std::vector<float> depth;
  auto gpu_picture = [&] {
    auto set = channel.read_layer_set();
    if (!set || set->value.layers[0].kind != 1) return false;
    const kp::LayerDesc& desc = set->value.layers[0];
    EXPECT_EQ(desc.flags & kp::LayerFlags::CPU, 0u) << "CPU pictures in place of GPU pictures";
    auto got = kp::layers::acquire_newest(channel.layer_buffers(), 0, desc.buffer_count, desc.generation, 0,
                                          std::numeric_limits<std::uint64_t>::max());
    if (!got) return false;
    const std::string base = kp::names::read_fixed(desc.name);
    auto fence = d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base));
    auto c = d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, got->index));
    auto d = d3d12::open_shared_resource(device.get(), d3d12::layer_depth_name(base, got->index));
    bool read = false;
    if (fence && c && d && d3d12::fence_completed_value(fence->get()) >= got->ready_value) {
      const auto* ct = korvex_platform::gpu_standin::texture_of(*c);
      const auto* dt = korvex_platform::gpu_standin::texture_of(*d);
      EXPECT_EQ(ct->width(), 160u);
      EXPECT_EQ(ct->height(), 90u);
      EXPECT_EQ(got->camera_id, 77u);
      for (std::uint32_t y = 0; y < 90; ++y) {
        auto row = ct->pixels().subspan(std::size_t{y} * ct->row_pitch(), 160 * 4);
        colour.insert(colour.end(), row.begin(), row.end());
        const std::uint8_t* metres = dt->pixels().data() + std::size_t{y} * dt->row_pitch();
        for (std::uint32_t x = 0; x < 160; ++x) {
          float v;
          std::memcpy(&v, metres + x * 4, 4);
          depth.push_back(v);
        }
      }
      read = true;
    }
    kp::layers::release_buffer(channel.layer_buffers(), 0, got->index);
    return read;
  };
  ASSERT_TRUE(serve_until(channel, session->discovery, gpu_picture)) << "no GPU picture from demo_world";

  // The yard as the sample draws it; the walker is far off the rows compared.
  const kp::Camera camera = test_camera();
  RayCamera ray{camera.camera, std::tan(camera.fov * 0.017453292f * 0.5f), 160, 90};
  std::vector<std::uint8_t> expected_colour(160 * 90 * 4);
  std::vector<float> expected_depth(160 * 90);
  const auto boxes = world_boxes(0);
  render_boxes(std::span(boxes).first(6), ray, expected_colour, std::span<float>(expected_depth));
  // The depths are the sample's metres; the last bits of a float may differ
  // between the two programs once optimised (a tangent folded by the
  // compiler here, computed by the C library there).
  for (std::uint32_t y = 80; y < 90; ++y) {  // the ground just in front of the camera
    for (std::uint32_t x = 0; x < 160; ++x) {
      const std::size_t i = std::size_t{y} * 160 + x;
      ASSERT_EQ(std::memcmp(&colour[i * 4], &expected_colour[i * 4], 4), 0) << x << "," << y;
      ASSERT_NEAR(depth[i], expected_depth[i], expected_depth[i] * 1e-5f) << x << "," << y;
    }
  }
  // The sky stays transparent with no depth.
  EXPECT_EQ(colour[80 * 4 + 3], 0);
  EXPECT_EQ(depth[80], 0.0f);
  finish(*session);
}

TEST(DemoWorldGpu, AHostWithoutAnAdapterGetsCpuPictures) {
  auto session = start("cpu", std::nullopt);
  ASSERT_TRUE(session) << "no host for demo_world";
  auto cpu_layer = [&] {
    auto set = session->channel.read_layer_set();
    return set && set->value.layers[0].kind == 1 && (set->value.layers[0].flags & kp::LayerFlags::CPU) != 0;
  };
  EXPECT_TRUE(serve_until(session->channel, session->discovery, cpu_layer)) << "no CPU picture from demo_world";
  finish(*session);
}

// The picture size is the host's to set: one beyond what a picture may be is
// refused on the GPU path before any buffer of that size is made, and then by
// the CPU pictures, which stop the sample.
TEST(DemoWorldGpu, APictureSizeBeyondTheLimitIsRefused) {
  kp::Camera camera = test_camera();
  camera.width = 1;
  camera.height = 8193;
  auto session = start("huge", korvex_platform::gpu_standin::ADAPTER, camera);
  ASSERT_TRUE(session) << "no host for demo_world";
  std::optional<int> code;
  ASSERT_TRUE(serve_until(session->channel, session->discovery, [&] {
    return (code = session->child.wait_for(std::chrono::milliseconds(1))).has_value();
  })) << "demo_world went on with a picture of 1x8193";
  EXPECT_EQ(*code, 1);
  auto set = session->channel.read_layer_set();
  EXPECT_TRUE(!set || set->value.layers[0].kind == 0) << "a layer was announced";
}

}  // namespace
}  // namespace korvex_demo_world
