// Direct3D 12 names and texts of the platform: a LUID's text, the names of a
// layer's shared objects and format checks.
#include "korvex/platform/gpu/d3d12.hpp"

#include <cstdio>

namespace korvex_platform::d3d12 {

std::string luid_text(Luid luid) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%08x:%08x", static_cast<unsigned>(static_cast<std::uint32_t>(luid.high)),
                static_cast<unsigned>(luid.low));
  return buffer;
}

std::string layer_color_name(std::string_view base, std::uint32_t index) {
  return std::string(base) + "_c" + std::to_string(index);
}

std::string layer_depth_name(std::string_view base, std::uint32_t index) {
  return std::string(base) + "_d" + std::to_string(index);
}

std::string layer_fence_name(std::string_view base) { return std::string(base) + "_f"; }

bool format_holds(std::uint32_t texture, std::uint32_t wanted) {
  if (texture == wanted) return true;
  switch (wanted) {
    case 28: return texture == 27;  // R8G8B8A8_UNORM in R8G8B8A8_TYPELESS
    case 87: return texture == 90;  // B8G8R8A8_UNORM in B8G8R8A8_TYPELESS
    case 41: return texture == 39;  // R32_FLOAT in R32_TYPELESS
    default: return false;
  }
}

}  // namespace korvex_platform::d3d12
