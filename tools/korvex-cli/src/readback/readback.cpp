// The readback's shared part: opening layer 0's shared objects by the names
// its description gives, bytes per pixel, the whole-image form of a readback,
// and turning 16-bit float pixels into 8-bit ones. The copies themselves are
// in win/readback.cpp (Direct3D 12) and posix/readback.cpp (the stand-in).
#include "korvex/cli/readback.hpp"

#include "korvex/protocol/layout.hpp"
#include "korvex/protocol/layers.hpp"
#include "korvex/protocol/names.hpp"
#include "korvex/platform/fail.hpp"

#include <cmath>
#include <cstring>

namespace korvex_cli::readback {

using namespace korvex_platform;

// Opens the shared colour textures, depth textures and fence of a layer set's first layer, and
// holds the pixel arithmetic that the platform readbacks share. The base name read from the
// layer's description leads to each object's own name, and the first object that fails to open
// ends the attempt with a text saying which it was. Both readback_texture_into versions size their
// rows with bytes_per_pixel, and readback_texture wraps them for callers that want a fresh image.
// The half-float functions work on bytes alone and need no device.
std::string opening_text(std::string_view name, std::string_view why) {
  return "opening " + std::string(name) + ": " + std::string(why);
}

std::string opening_fence_text(std::string_view why) { return "opening fence: " + std::string(why); }

korvex::Result<std::optional<GpuLayer>, std::string> open_gpu_layer(
    void* device, const std::optional<korvex_protocol::LayerSet>& set) {
  // No set, or a first layer of kind 0, is a success holding an empty optional, so callers must
  // test the optional as well as the Result.
  if (!set || set->layers[0].kind == 0) return std::optional<GpuLayer>{};
  const korvex_protocol::LayerDesc& desc = set->layers[0];
  const std::string base = korvex_protocol::names::read_fixed(desc.name);
  GpuLayer layer;
  // The count is the guest's word: readers use at most three buffers, so no
  // more are opened whatever it says.
  layer.buffer_count = korvex_protocol::layers::usable_buffers(desc.buffer_count);
  layer.generation = desc.generation;
  layer.colour_format = desc.color_format;
  layer.colour_is_bgra = desc.color_format == FORMAT_BGRA8;
  // Opens in index order, so into[i] belongs to buffer i. Captures layer by reference and
  // therefore needs buffer_count set first.
  auto open_all = [&](std::vector<d3d12::Interface>& into, auto name_of) -> korvex::Result<void, std::string> {
    for (std::uint32_t i = 0; i < layer.buffer_count; ++i) {
      const std::string name = name_of(base, i);
      auto texture = d3d12::open_shared_resource(device, name);
      if (!texture) return fail(opening_text(name, texture.error().text()));
      into.push_back(std::move(*texture));
    }
    return korvex::ok();
  };
  if (auto opened = open_all(layer.colour, d3d12::layer_color_name); !opened) return fail(opened.error());
  if (auto opened = open_all(layer.depth, d3d12::layer_depth_name); !opened) return fail(opened.error());
  auto fence = d3d12::open_shared_fence(device, d3d12::layer_fence_name(base));
  if (!fence) return fail(opening_fence_text(fence.error().text()));
  layer.fence = std::move(*fence);
  return std::optional<GpuLayer>{std::move(layer)};
}

std::uint32_t bytes_per_pixel(std::uint32_t format, std::uint64_t row_pitch, std::uint32_t width) {
  if (format == FORMAT_R32_FLOAT || format == FORMAT_RGBA8) return 4;
  if (format == FORMAT_RGBA16_FLOAT) return 8;
  // Other formats are estimated from the pitch and kept within 1 to 16: a pitch of 256 gives 2 at
  // width 100, and at width 8 gives 32, cut to 16. Width 0 divides by 1.
  std::uint64_t per = row_pitch / std::max<std::uint64_t>(width, 1);
  if (per == 0) return 1;
  return per > 16 ? 16 : static_cast<std::uint32_t>(per);
}

korvex::Result<ReadbackImage, WindowsError> readback_texture(void* device, ReadbackContext& context, void* texture) {
  ReadbackImage image;
  auto read = readback_texture_into(device, context, texture, image);
  if (!read) return fail(read.error());
  return image;
}

FenceEvent& FenceEvent::operator=(FenceEvent&& other) noexcept {
  if (this != &other) {
    // The old handle goes to a temporary whose destructor runs at the end of this block; clearing
    // other.handle_ then keeps two objects from owning one handle.
    FenceEvent gone(handle_);
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

float half_to_float(std::uint16_t half) {
  const std::uint32_t sign = (half >> 15) & 1u;
  const std::uint32_t exponent = (half >> 10) & 0x1Fu;
  const std::uint32_t mantissa = half & 0x3FFu;
  float magnitude = 0;
  if (exponent == 0) {
    // Zero and subnormals have no implied leading bit: mantissa 1 is 2^-24.
    magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  } else if (exponent == 31) {
    magnitude = mantissa == 0 ? INFINITY : NAN;
  } else {
    // 0x400 puts back the implied leading bit, and 25 is the bias 15 plus 10 mantissa bits: 0x3C00
    // has exponent 15, so 1024 * 2^-10 = 1.
    magnitude = std::ldexp(static_cast<float>(mantissa | 0x400u), static_cast<int>(exponent) - 25);
  }
  return sign ? -magnitude : magnitude;
}

// Converts channel by channel, low byte first, so 8 bytes of pixel become 4. 0x3800 is 0.5, and
// 127.5 rounds to 128.
std::vector<std::uint8_t> rgba16f_to_rgba8(const std::vector<std::uint8_t>& half_pixels) {
  std::vector<std::uint8_t> out(half_pixels.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    std::uint16_t half = static_cast<std::uint16_t>(half_pixels[2 * i] | (half_pixels[2 * i + 1] << 8));
    float value = half_to_float(half);
    if (!(value > 0)) value = 0;  // negatives and non-numbers
    if (value > 1) value = 1;
    out[i] = static_cast<std::uint8_t>(std::lround(value * 255.0f));
  }
  return out;
}

}  // namespace korvex_cli::readback
