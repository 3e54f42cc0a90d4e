// The time of one 1280x720 frame of the test guest's scene through the
// renderer (on Windows Direct3D 12 on the system's GPU; under wine that is
// Mesa's software Vulkan through vkd3d), from recording to the picture
// complete, beside the software rasteriser drawing the same frame into
// memory in the same run (the Linux renderer's drawing). Prints both.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "korvex/mock_guest/options.hpp"
#include "korvex/mock_guest/raster.hpp"
#include "korvex/mock_guest/renderer.hpp"
#include "korvex/mock_guest/scene.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"

namespace mg = korvex_mock_guest;
namespace d3d12 = korvex_platform::d3d12;

int main() {
  constexpr std::uint32_t WIDTH = 1280;
  constexpr std::uint32_t HEIGHT = 720;
  constexpr int RUNS = 20;
  mg::MockGuestOptions options;
  options.npcs = mg::Vec3{1.5f, 0.0f, -6.0f};
  mg::Scene scene(options);
  scene.move_walkers(0.5f, 0.5f);
  const mg::SceneFrame frame = scene.frame(0.5f, std::nullopt, WIDTH, HEIGHT);

  mg::SoftwareRaster raster;
  std::vector<std::uint8_t> colour(std::size_t{WIDTH} * HEIGHT * 4);
  std::vector<std::uint8_t> depth(std::size_t{WIDTH} * HEIGHT * 4);
  const double software = korvex_testing::best_seconds(
      RUNS, [&] { raster.draw(frame, WIDTH, HEIGHT, colour, WIDTH * 4, depth, WIDTH * 4); });

  auto adapter = d3d12::high_performance_adapter();
  if (!adapter) {
    std::fprintf(stderr, "no GPU adapter: %s\n", adapter.error().text().c_str());
    return 1;
  }
  auto device = d3d12::create_d3d12_device(adapter->get());
  if (!device) {
    std::fprintf(stderr, "no Direct3D 12 device: %s\n", device.error().text().c_str());
    return 1;
  }
  auto renderer = mg::Renderer::create(*device, mg::Sharing::Private);
  if (!renderer || !(*renderer)->resize(WIDTH, HEIGHT, "Local\\Korvex_bench_L0_g1")) {
    std::fprintf(stderr, "no renderer: %s\n", renderer ? "resize failed" : renderer.error().c_str());
    return 1;
  }
  std::uint32_t index = 0;
  bool drawn = true;
  const double gpu = korvex_testing::best_seconds(RUNS, [&] {
    drawn = drawn && (*renderer)->render(index, frame).has_value();
    (*renderer)->wait_idle();
    index = (index + 1) % 3;
  });
  if (!drawn) {
    std::fprintf(stderr, "a frame failed\n");
    return 1;
  }
  std::printf("frame %ux%u, %zu cubes, best of %d, on %s\n", WIDTH, HEIGHT, frame.models.size(), RUNS,
              d3d12::adapter_name(adapter->get()).c_str());
  std::printf("  renderer (drawn, complete): %8.2f ms\n", gpu * 1e3);
  std::printf("  software rasteriser:        %8.2f ms\n", software * 1e3);
  return 0;
}
