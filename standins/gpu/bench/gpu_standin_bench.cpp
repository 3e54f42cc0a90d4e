// The cost of the Linux stand-in's shared textures: a host reading a guest's
// 1920x1080 RGBA picture out of shared memory, beside the reference of the
// same copy between two private buffers (memcpy), measured in the same run.
#include "korvex/base/system.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

template <class Body>
double seconds_for(int rounds, Body body) {
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; ++i) body(i);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  using namespace korvex_platform;
  constexpr std::uint32_t WIDTH = 1920, HEIGHT = 1080;
  constexpr int ROUNDS = 300;
  std::string base = "Local\\Korvex_Bench_" + std::to_string(korvex_base::system::current_process_id());
  auto texture = gpu_standin::SharedTexture::create(d3d12::layer_color_name(base, 0), WIDTH, HEIGHT, 28, 4);
  auto fence = gpu_standin::SharedFence::create(d3d12::layer_fence_name(base));
  if (!texture || !fence) {
    std::fprintf(stderr, "could not create the shared objects\n");
    return 1;
  }
  auto pixels = texture->pixels();
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i);
  std::vector<std::uint8_t> host(pixels.size());
  std::vector<std::uint8_t> source(pixels.begin(), pixels.end());
  double megabytes = static_cast<double>(pixels.size()) * ROUNDS / 1e6;

  d3d12::Interface device = gpu_standin::make_device();
  // Each round as the host does it: open the fence and the texture, check the
  // fence, copy the picture, drop the references.
  double shared = seconds_for(ROUNDS, [&](int round) {
    fence->signal(static_cast<std::uint64_t>(round) + 1);
    auto opened_fence = d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base));
    auto opened = d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, 0));
    if (!opened_fence || !opened || d3d12::fence_completed_value(opened_fence->get()) == 0) std::abort();
    auto view = gpu_standin::texture_of(*opened)->pixels();
    std::memcpy(host.data(), view.data(), view.size());
  });
  // As the view does it per frame: references opened once, the picture copied
  // each time its fence has passed.
  auto kept_fence = d3d12::open_shared_fence(device.get(), d3d12::layer_fence_name(base));
  auto kept = d3d12::open_shared_resource(device.get(), d3d12::layer_color_name(base, 0));
  if (!kept_fence || !kept) std::abort();
  double per_frame = seconds_for(ROUNDS, [&](int round) {
    fence->signal(static_cast<std::uint64_t>(ROUNDS + round) + 1);
    if (d3d12::fence_completed_value(kept_fence->get()) == 0) std::abort();
    auto view = gpu_standin::texture_of(*kept)->pixels();
    std::memcpy(host.data(), view.data(), view.size());
  });
  double reference = seconds_for(ROUNDS, [&](int) {
    std::memcpy(host.data(), source.data(), source.size());
    asm volatile("" : : "r"(host.data()) : "memory");
  });
  std::printf("%-52s %8.0f MB/s (%.3f ms per picture)\n",
              "stand-in open + copy of a 1920x1080 RGBA picture:", megabytes / shared, shared * 1e3 / ROUNDS);
  std::printf("%-52s %8.0f MB/s (%.3f ms per picture)\n",
              "stand-in copy per frame (references kept):", megabytes / per_frame, per_frame * 1e3 / ROUNDS);
  std::printf("%-52s %8.0f MB/s (%.3f ms per picture)\n", "reference memcpy of the same bytes:", megabytes / reference,
              reference * 1e3 / ROUNDS);
  return 0;
}
