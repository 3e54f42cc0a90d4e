// The readback of a shared layer texture: a host reading a guest's 1920x1080
// RGBA stand-in texture back into memory (readback_texture_into, the image's
// storage reused as a reader that reads often keeps it), beside the reference
// of a memcpy of the same bytes between two private buffers, measured in turns
// in the same run. Aim: the readback costs at most 1.5 times the memcpy.
#include "korvex/base/system.hpp"
#include "korvex/testing/timing.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"
#include "korvex/cli/readback.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

int main() {
  using namespace korvex_platform;
  namespace readback = korvex_cli::readback;
  constexpr std::uint32_t WIDTH = 1920, HEIGHT = 1080;
  constexpr int ROUNDS = 60;
  const std::string name = d3d12::layer_color_name(
      "Local\\Korvex_ReadbackBench_" + std::to_string(korvex_base::system::current_process_id()), 0);
  auto texture = gpu_standin::SharedTexture::create(name, WIDTH, HEIGHT, readback::FORMAT_RGBA8, 4);
  if (!texture) {
    std::fprintf(stderr, "could not create the texture: %s\n", texture.error().text().c_str());
    return 1;
  }
  auto pixels = texture->pixels();
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 7);

  d3d12::Interface device = gpu_standin::make_device();
  auto opened = d3d12::open_shared_resource(device.get(), name);
  auto context = readback::ReadbackContext::create(device.get());
  if (!opened || !context) std::abort();
  readback::ReadbackImage image;
  std::vector<std::uint8_t> source(pixels.begin(), pixels.end());
  std::vector<std::uint8_t> target(source.size());

  const auto [copy, read] = korvex_testing::best_seconds_in_turns(
      ROUNDS, [&] { std::memcpy(target.data(), source.data(), source.size()); },
      [&] {
        if (!readback::readback_texture_into(device.get(), *context, opened->get(), image)) std::abort();
      });
  if (image.bytes != source) {
    std::fprintf(stderr, "the readback differs from the texture\n");
    return 1;
  }
  const double megabytes = static_cast<double>(source.size()) / 1e6;
  std::printf("readback of a %ux%u RGBA stand-in texture: %.3f ms (%.0f MB/s)\n", WIDTH, HEIGHT, read * 1e3,
              megabytes / read);
  std::printf("memcpy of the same %.1f MB (reference):     %.3f ms (%.0f MB/s)\n", megabytes, copy * 1e3,
              megabytes / copy);
  std::printf("readback / memcpy: %.2fx (aim: at most 1.5x)\n", read / copy);
  return 0;
}
