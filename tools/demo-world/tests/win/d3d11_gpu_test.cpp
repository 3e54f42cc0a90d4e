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

#include "korvex/demo_world/gpu_pictures.hpp"
#include "offered_game.hpp"
#include "korvex/testing/required.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"
#include "korvex/platform/gpu/d3d12_shared.hpp"

namespace korvex_demo_world {
namespace {

namespace kp = korvex_protocol;
namespace d3d12 = korvex_platform::d3d12;

TEST(D3d11Gpu, APicturePublishesOnTheHostsAdapter) {
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) {
    KORVEX_SKIP_OUTSIDE_CI(
        korvex_testing::missing_line("no GPU adapter: " + adapter.error().text(), korvex_testing::GPU_TESTS_NEED));
  }
  const d3d12::Luid luid = d3d12::luid_of_adapter(adapter->get());
  auto offered = testing::offer_game("d3d11", luid.low, luid.high);
  ASSERT_TRUE(offered.error.empty()) << offered.error;
  kp::Channel& channel = *offered.channel;
  korvex_guest::Guest& guest = *offered.guest;

  auto pictures = GpuPictures::create(guest);
  if (!pictures) {
    KORVEX_SKIP_OUTSIDE_CI(korvex_testing::missing_line(
        "no Direct3D 11 device on " + d3d12::adapter_name(adapter->get()) + ": " + pictures.error(),
        korvex_testing::GPU_TESTS_NEED));
  }
  constexpr std::uint32_t W = 64, H = 36;
  std::vector<std::uint8_t> colour(std::size_t{W} * H * 4, 200);
  std::vector<float> depth(std::size_t{W} * H, 2.5f);
  auto published = (*pictures)->publish(guest, W, H, colour, depth, 7);
  // Wine (8.0) stops at one of two: its Direct3D 11 device has no shared
  // fences (no ID3D11Device5: 0x80004002), its Direct3D 12 no shared handles
  // (0x80004001).
  if (!published && (published.error().find("0x80004001") != std::string::npos ||
                     published.error().find("0x80004002") != std::string::npos))
    GTEST_SKIP() << "this system shares no GPU objects between devices: " << published.error();
  ASSERT_TRUE(published) << published.error();
  auto set = channel.read_layer_set();
  ASSERT_TRUE(set);
  EXPECT_EQ(
      (std::array{set->value.layers[0].width, set->value.layers[0].height, set->value.layers[0].adapter_luid_low}),
      (std::array{W, H, luid.low}));
  EXPECT_EQ(channel.layer_buffers().buffers[0][0].camera_id, 7u);
}

}  // namespace
}  // namespace korvex_demo_world
