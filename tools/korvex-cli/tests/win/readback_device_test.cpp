// Windows: a texture on this system's GPU read back through Direct3D 12 (one
// copy into a readback buffer, the context's fence waited on, the rows copied
// out without the row pitch's padding). Needs a Direct3D 12 device.
#include "korvex/cli/readback.hpp"

#include "gpu_device.hpp"
#include "korvex/platform/gpu/d3d12_shared.hpp"

#include <gtest/gtest.h>

namespace {

using namespace korvex_platform;
namespace readback = korvex_cli::readback;

TEST(ReadbackWindows, TexturesReadBackWithoutThePitchPadding) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  auto context = readback::ReadbackContext::create(gpu.device.get());
  ASSERT_TRUE(context) << context.error().text();
  struct Case {
    std::uint32_t width, height, format, bytes_per_pixel;
  };
  // 1000 x 8 R32_FLOAT has a row pitch of 4096: rows of 4000 bytes come out.
  for (const Case& c : {Case{1000, 8, 41, 4}, Case{64, 4, 28, 4}, Case{16, 4, 10, 8}}) {
    auto texture = d3d12::create_shareable_texture(gpu.device.get(), c.width, c.height, c.format, {0, 0, 0, 0});
    ASSERT_TRUE(texture) << texture.error().text();
    auto image = readback::readback_texture(gpu.device.get(), *context, texture->get());
    ASSERT_TRUE(image) << image.error().text();
    EXPECT_EQ(image->width, c.width);
    EXPECT_EQ(image->height, c.height);
    EXPECT_EQ(image->bytes_per_pixel, c.bytes_per_pixel);
    EXPECT_EQ(image->bytes.size(), std::size_t{c.width} * c.height * c.bytes_per_pixel);
  }
  EXPECT_EQ(context->last_value, 3u);
}

TEST(ReadbackWindows, FenceAlreadyReachedNeedsNoWait) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  auto fence = d3d12::create_fence(gpu.device.get());
  ASSERT_TRUE(fence);
  auto event = readback::create_fence_event();
  ASSERT_TRUE(event);
  auto reached = readback::wait_for_fence(*event, fence->get(), 0, 0);
  ASSERT_TRUE(reached);
  EXPECT_TRUE(*reached);
  reached = readback::wait_for_fence(*event, fence->get(), 1, 20);
  ASSERT_TRUE(reached);
  EXPECT_FALSE(*reached);
}

}  // namespace
