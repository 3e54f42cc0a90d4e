// The sample's Direct3D 11 pictures on this system's GPU (under wine: wined3d
// over Mesa's software GL), published through the C SDK's Direct3D 11 path:
// the device on the adapter the host names, the picture textures and their
// uploads, the game device's adapter, the Direct3D 12 device beside it, then
// the shared set. Wine makes no shared handles, so there the set stops at its
// first shared texture and the test skips with the system's answer; a real
// Windows machine publishes the picture. Without a device the test is skipped
// (a failure in CI).
#include <gtest/gtest.h>

#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/demo_world/gpu_pictures.hpp"
#include "korvex/protocol/channel.hpp"
#include "korvex/protocol/discovery.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/win/d3d12_device.hpp"
#include "korvex/win/d3d12_shared.hpp"

namespace korvex_demo_world {
namespace {

namespace kp = korvex_protocol;
namespace d3d12 = korvex_win::d3d12;

TEST(D3d11Gpu, APicturePublishesOnTheHostsAdapter) {
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) {
    KORVEX_SKIP_OUTSIDE_CI(
        korvex_testing::missing_line("no GPU adapter: " + adapter.error().text(), korvex_testing::GPU_TESTS_NEED));
  }
  const d3d12::Luid luid = d3d12::luid_of_adapter(adapter->get());
  const std::string tag = std::to_string(korvex_base::system::current_process_id());
  const std::string discovery_name = "Local\\Korvex_Discovery_d3d11_gpu_" + tag;
  const std::string game = "demo-world.d3d11." + tag;
  auto discovery = kp::Discovery::create(discovery_name);
  ASSERT_TRUE(discovery) << discovery.error().text();
  auto channel = kp::Channel::create(kp::names::channel_name(game, korvex_base::system::current_process_id()), game);
  ASSERT_TRUE(channel) << channel.error().text();
  channel->set_adapter_luid(luid.low, luid.high);
  channel->set_host_state(kp::HostState::Ready);
  ASSERT_TRUE(discovery->register_entry(game, 0, channel->name()));
  korvex_guest::GuestConfig config = korvex_guest::GuestConfig::make(game);
  config.discovery_name = discovery_name;
  auto guest = korvex_guest::Guest::try_connect(config);
  ASSERT_TRUE(guest) << guest.error();

  auto pictures = GpuPictures::create(*guest);
  if (!pictures) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line(
        "no Direct3D 11 device on " + d3d12::adapter_name(adapter->get()) + ": " + pictures.error(),
        korvex_testing::GPU_TESTS_NEED));
  }
  constexpr std::uint32_t W = 64, H = 36;
  std::vector<std::uint8_t> colour(std::size_t{W} * H * 4, 200);
  std::vector<float> depth(std::size_t{W} * H, 2.5f);
  auto published = (*pictures)->publish(*guest, W, H, colour, depth, 7);
  // Wine (8.0) stops at one of two: its Direct3D 11 device has no shared
  // fences (no ID3D11Device5: 0x80004002), its Direct3D 12 no shared handles
  // (0x80004001).
  if (!published && (published.error().find("0x80004001") != std::string::npos ||
                     published.error().find("0x80004002") != std::string::npos))
    GTEST_SKIP() << "this system shares no GPU objects between devices: " << published.error();
  ASSERT_TRUE(published) << published.error();
  auto set = channel->read_layer_set();
  ASSERT_TRUE(set);
  EXPECT_EQ(
      (std::array{set->value.layers[0].width, set->value.layers[0].height, set->value.layers[0].adapter_luid_low}),
      (std::array{W, H, luid.low}));
  EXPECT_EQ(channel->layer_buffers().buffers[0][0].camera_id, 7u);
}

}  // namespace
}  // namespace korvex_demo_world
