// The renderer on this system's device: its refusals before any layer
// textures exist, and a device-less start. Skipped where no device can be
// made (wine without a GPU).
#include <gtest/gtest.h>

#include "korvex/mock_guest/renderer.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"

namespace korvex_mock_guest {
namespace {

namespace d3d12 = korvex_platform::d3d12;

TEST(Renderer, NeedsADevice) {
  auto renderer = Renderer::create(d3d12::Interface{});
  ASSERT_FALSE(renderer);
  EXPECT_EQ(renderer.error(), NO_DEVICE);
}

TEST(Renderer, DrawingBeforeAnyLayerTexturesFails) {
  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) GTEST_SKIP() << "no GPU adapter here: " << adapter.error().text();
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device) GTEST_SKIP() << "no Direct3D 12 device here: " << device.error().text();
  auto renderer = Renderer::create(*device);
  ASSERT_TRUE(renderer) << renderer.error();
  Renderer& r = **renderer;
  EXPECT_FALSE(r.has_textures());
  EXPECT_EQ(r.generation(), 0u);
  EXPECT_EQ(r.adapter(), d3d12::luid_of_adapter(adapter->get()));
  for (std::uint32_t index : {0u, 2u}) {
    auto drawn = r.render(index, SceneFrame{});
    ASSERT_FALSE(drawn) << index;
    EXPECT_EQ(drawn.error(), NO_LAYER_TEXTURES);
  }
  r.wait_idle();  // nothing to wait for
}

}  // namespace
}  // namespace korvex_mock_guest
