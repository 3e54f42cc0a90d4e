// A guest writes the head of its shared textures and fences: whatever bytes a
// mapping holds, opening it as a texture or a fence and reading every pixel
// must stay inside the mapping.
#include "korvex/base/system.hpp"
#include "korvex/protocol/shm.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/standins/gpu_standin.hpp"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex_platform;
  static const std::string name =
      "Local\\Korvex_FuzzTexture_" + std::to_string(korvex_base::system::current_process_id());
  static d3d12::Interface device = gpu_standin::make_device();
  if (size == 0 || size > (1u << 20)) return 0;
  auto mapping = korvex_protocol::SharedMemory::create(name, size);
  if (!mapping) return 0;
  std::memcpy(mapping->data(), data, size);
  if (auto texture = d3d12::open_shared_resource(device.get(), name)) {
    const gpu_standin::Texture* opened = gpu_standin::texture_of(*texture);
    std::uint64_t sum = 0;
    for (std::uint8_t byte : opened->pixels()) sum += byte;
    // The host sees the mapping in whole pages, as the system maps it.
    if (opened->pixels().size() > korvex_protocol::round_up_to_pages(size) - sizeof(gpu_standin::TextureHeader)) {
      std::abort();
    }
    if (static_cast<std::uint64_t>(opened->row_pitch()) * opened->height() > opened->pixels().size()) std::abort();
    asm volatile("" : : "r"(sum));
  }
  if (auto fence = d3d12::open_shared_fence(device.get(), name)) {
    std::uint64_t value = d3d12::fence_completed_value(fence->get());
    asm volatile("" : : "r"(value));
  }
  return 0;
}
