// Direct3D 11 on Linux: the guest SDK's stand-in device, context and textures,
// on the stand-in adapter the host named. An upload copies the rows into the
// texture's memory, where the guest library's copy reads them.
#include <algorithm>
#include <cstring>

#include "korvex/guest/d3d11/standin11.hpp"
#include "korvex/demo_world/gpu_pictures.hpp"
#include "korvex/platform/gpu/d3d12_device.hpp"

namespace korvex_demo_world::d3d11 {

namespace standin11 = korvex_guest_c::standin11;

korvex::Result<Device, std::string> create_d3d11_device(void* adapter) {
  const korvex_platform::d3d12::Luid luid = korvex_platform::d3d12::luid_of_adapter(adapter);
  if (luid == korvex_platform::d3d12::Luid{}) return korvex::Err{std::string("not an adapter")};
  Interface device = standin11::make_device(luid);
  Interface context = standin11::make_context(device);
  return Device{std::move(device), std::move(context)};
}

korvex::Result<Interface, std::string> create_texture(void* device, std::uint32_t width, std::uint32_t height,
                                                      std::uint32_t format) {
  const Interface owner = korvex_platform::d3d12::clone_interface(device);
  return standin11::make_texture(owner, width, height, format);
}

void upload(void*, void* texture, const void* data, std::uint32_t row_pitch) {
  auto* target = dynamic_cast<standin11::Texture11*>(korvex_platform::gpu_standin::object_of(texture));
  if (target == nullptr) return;
  const std::size_t row = std::size_t{target->desc.width} * target->bytes_per_pixel;
  const auto* source = static_cast<const std::uint8_t*>(data);
  for (std::uint32_t y = 0; y < target->desc.height; ++y) {
    std::memcpy(target->pixels.data() + y * row, source + std::size_t{y} * row_pitch,
                std::min<std::size_t>(row, row_pitch));
  }
}

}  // namespace korvex_demo_world::d3d11
