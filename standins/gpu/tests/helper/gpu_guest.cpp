// The helper's "gpu <base> <stop file>" mode: plays a guest that draws one
// 4x2 picture into the shared colour texture of buffer 0, signals its fence
// with 1, and keeps both alive until <stop file> exists (at most a minute),
// then ends cleanly, taking its shared objects with it.
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

int run_gpu_guest(const char* base, const char* stop_file) {
  using namespace korvex_platform;
  auto texture = gpu_standin::SharedTexture::create(d3d12::layer_color_name(base, 0), 4, 2, 28, 4);
  if (!texture) {
    std::fprintf(stderr, "%s\n", texture.error().text().c_str());
    return 3;
  }
  auto pixels = texture->pixels();
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 3);
  auto fence = gpu_standin::SharedFence::create(d3d12::layer_fence_name(base));
  if (!fence) {
    std::fprintf(stderr, "%s\n", fence.error().text().c_str());
    return 3;
  }
  fence->signal(1);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!std::filesystem::exists(stop_file) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return 0;
}
