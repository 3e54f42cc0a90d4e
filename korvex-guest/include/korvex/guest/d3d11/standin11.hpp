// The game's side of Direct3D 11 on Linux, for the stand-in picture path: a
// device on an adapter, its immediate context, and 2D textures holding pixels
// in their DXGI format. Tests make them; the library reads them exactly where
// the Windows build calls Direct3D 11. Each is a platform-layer stand-in
// object, so an Interface owns a reference to it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvex/guest/d3d11/shared_textures11.hpp"
#include "korvex/standins/gpu_standin.hpp"

namespace korvex_guest_c::standin11 {

using korvex_platform::gpu_standin::Object;

struct Device11 final : Object {
  gpu::Luid adapter;
  bool has_device1 = true;
  bool has_device5 = true;
  bool has_immediate_context = true;
  std::optional<std::uint32_t> adapter_error;  // the platform error of reading the adapter
};

struct Context11 final : Object {
  gpu::Interface device;
  bool can_signal = true;  // ID3D11DeviceContext4
  bool fail_next_signal = false;
};

struct Texture11 final : Object {
  gpu::Interface device;  // none: GetDevice gives nothing
  gpu::TextureDesc desc;
  std::uint32_t bytes_per_pixel = 4;
  std::vector<std::uint8_t> pixels;  // rows of width x bytes_per_pixel
};

// Bytes per pixel of a DXGI format a stand-in texture holds.
std::uint32_t bytes_per_pixel(std::uint32_t format);

gpu::Interface make_device(gpu::Luid adapter);
gpu::Interface make_context(const gpu::Interface& device);
gpu::Interface make_texture(const gpu::Interface& device, std::uint32_t width, std::uint32_t height,
                            std::uint32_t format, std::uint32_t samples = 1);

template <class T>
T* as(const gpu::Interface& object) {
  return object ? dynamic_cast<T*>(korvex_platform::gpu_standin::object_of(object.get())) : nullptr;
}

}  // namespace korvex_guest_c::standin11
