/*
 * Turns a LUID and layer indexes into text names, and moves a native pointer from one Interface to
 * another.
 */
#include "korvex/win/d3d12.hpp"

#include <cstdio>

namespace korvex_win::d3d12 {

std::string luid_text(Luid luid) {
  char buffer[24];
  // Each half is padded to eight digits, so high 1 and low 0x2a give "00000001:0000002a".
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

Interface& Interface::operator=(Interface&& other) noexcept {
  // Without this check, self-assignment would reset the pointer it is about to take.
  if (this != &other) {
    reset();
    native_ = other.native_;
    other.native_ = nullptr;
  }
  return *this;
}

}  // namespace korvex_win::d3d12
