// The Direct3D 12 renderer on this system's GPU (under wine, Mesa's software
// Vulkan through vkd3d): the whole start (the adapter, device, queue,
// allocators, root signature, pipeline from D3DCompile, the cube), frames
// drawn into each layer buffer and read back, against the software
// rasteriser's picture of the same frame: the same cubes in the same place,
// colours within a small tolerance, depth within a few centimetres. The
// layer textures are kept by the renderer here (Sharing::Private): wine makes
// no named shared handles, which the program's own test covers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "gpu_device.hpp"
#include "korvex/base/system.hpp"
#include "korvex/mock_guest/options.hpp"
#include "korvex/mock_guest/raster.hpp"
#include "korvex/mock_guest/renderer.hpp"
#include "korvex/mock_guest/scene.hpp"

namespace korvex_mock_guest {
namespace {

// Small pictures: the software GPU draws every pixel on the processor.
constexpr std::uint32_t WIDTH = 320;
constexpr std::uint32_t HEIGHT = 180;
constexpr int COLOUR_TOLERANCE = 3;       // of 255, per channel
constexpr float DEPTH_TOLERANCE = 0.03f;  // metres
// Pixels on a cube's edge may fall to either side: the two rasterisers'
// rules for a pixel centre on an edge differ.
constexpr double EDGE_SHARE = 0.01;

struct Difference {
  std::size_t drawn = 0;       // pixels the software rasteriser drew
  std::size_t coverage = 0;    // drawn by one picture only
  std::size_t colour = 0;      // drawn by both, a channel beyond the tolerance
  std::size_t depth = 0;       // drawn by both, depth beyond the tolerance
  std::size_t background = 0;  // drawn by neither, yet not all zero
};

Difference compare(const Picture& gpu, const std::vector<std::uint8_t>& colour, const std::vector<float>& depth) {
  Difference d;
  for (std::size_t p = 0; p < std::size_t{WIDTH} * HEIGHT; ++p) {
    const bool drawn_here = gpu.colour[p * 4 + 3] != 0;
    const bool drawn_there = colour[p * 4 + 3] != 0;
    d.drawn += drawn_there;
    if (drawn_here != drawn_there) {
      d.coverage += 1;
      continue;
    }
    if (!drawn_here) {
      d.background +=
          gpu.depth[p] != 0 || gpu.colour[p * 4] != 0 || gpu.colour[p * 4 + 1] != 0 || gpu.colour[p * 4 + 2] != 0;
      continue;
    }
    for (int c = 0; c < 3; ++c) {
      if (std::abs(int(gpu.colour[p * 4 + c]) - int(colour[p * 4 + c])) > COLOUR_TOLERANCE) {
        d.colour += 1;
        break;
      }
    }
    d.depth += !(std::fabs(gpu.depth[p] - depth[p]) <= DEPTH_TOLERANCE);
  }
  return d;
}

TEST(D3d12Picture, FramesInEveryBufferMatchTheSoftwareRasteriser) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  auto made = Renderer::create(gpu.device, Sharing::Private);
  ASSERT_TRUE(made) << made.error();
  Renderer& renderer = **made;
  const std::string base = "Local\\Korvex_" + std::to_string(korvex_base::system::current_process_id()) + "_L0_g1";
  ASSERT_TRUE(renderer.resize(WIDTH, HEIGHT, base));

  // The test cube and three walkers around a centre, at three moments.
  MockGuestOptions options;
  options.npcs = Vec3{1.5f, 0.0f, -6.0f};
  Scene scene(options);
  SoftwareRaster raster;
  std::uint64_t last_fence = 0;
  for (std::uint32_t index = 0; index < 3; ++index) {
    const float t = 0.4f * float(index + 1);
    scene.move_walkers(t, 0.4f);
    const SceneFrame frame = scene.frame(t, std::nullopt, WIDTH, HEIGHT);
    auto fence = renderer.render(index, frame);
    ASSERT_TRUE(fence) << fence.error();
    EXPECT_GT(*fence, last_fence);
    last_fence = *fence;

    std::vector<std::uint8_t> colour(std::size_t{WIDTH} * HEIGHT * 4);
    std::vector<float> depth(std::size_t{WIDTH} * HEIGHT);
    raster.draw(frame, WIDTH, HEIGHT, colour, WIDTH * 4,
                std::span(reinterpret_cast<std::uint8_t*>(depth.data()), depth.size() * sizeof(float)),
                WIDTH * sizeof(float));
    auto picture = renderer.read_back(index);
    ASSERT_TRUE(picture) << picture.error();
    ASSERT_EQ(picture->colour.size(), colour.size());
    const Difference d = compare(*picture, colour, depth);
    const auto edge = static_cast<std::size_t>(EDGE_SHARE * WIDTH * HEIGHT);
    EXPECT_GT(d.drawn, std::size_t{WIDTH} * HEIGHT / 200) << "frame " << index << ": the cubes are in view";
    EXPECT_LE(d.coverage, edge) << "frame " << index;
    EXPECT_LE(d.colour, edge) << "frame " << index;
    EXPECT_LE(d.depth, edge) << "frame " << index;
    EXPECT_EQ(d.background, 0u) << "frame " << index << ": nothing drawn is colour, alpha and depth 0";
  }
  renderer.wait_idle();
}

TEST(D3d12Picture, AFrameWithoutCubesClearsBothTargets) {
  KORVEX_GPU_DEVICE_OR_SKIP(gpu);
  auto made = Renderer::create(gpu.device, Sharing::Private);
  ASSERT_TRUE(made) << made.error();
  Renderer& renderer = **made;
  ASSERT_TRUE(renderer.resize(64, 36, "Local\\Korvex_clear"));
  ASSERT_TRUE(renderer.render(1, SceneFrame{}));
  auto picture = renderer.read_back(1);
  ASSERT_TRUE(picture) << picture.error();
  EXPECT_EQ(picture->colour, std::vector<std::uint8_t>(64 * 36 * 4, 0));
  EXPECT_EQ(picture->depth, std::vector<float>(64 * 36, 0.0f));

  // A new generation: its fence starts at the counter, so drawing goes on.
  ASSERT_TRUE(renderer.resize(32, 18, "Local\\Korvex_clear_g2"));
  EXPECT_EQ(renderer.generation(), 2u);
  auto next = renderer.render(0, SceneFrame{});
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(*next, 3u);  // a frame and its read-back before it
  // The renderer goes with this frame still queued: it waits for it first.
}

}  // namespace
}  // namespace korvex_mock_guest
