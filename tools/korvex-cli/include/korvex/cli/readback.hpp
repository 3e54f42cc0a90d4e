// Reading a guest's shared GPU pictures back into memory, for the tools that
// play the host from a console (host-test, conformance, the kit questions):
// layer 0's shared textures and fence opened by name on the tool's own device,
// a fence waited on, and one texture copied into plain bytes.
//
//   auto layer = readback::open_gpu_layer(device.get(), link.read_layer_set());  // when the set changes
//   auto context = readback::ReadbackContext::create(device.get());  // once, before the first copy
//   auto image = readback::readback_texture(device.get(), *context, layer->colour[i].get());
//
// Windows: a readback buffer, one CopyTextureRegion on a queue of the
// context's own, the context's fence waited on, then the rows copied out of the
// buffer without the row pitch's padding. Linux: the stand-in textures of
// gpu_standin.hpp, whose rows are copied out of their mapping under a guard
// (the guest can cut the mapping short); the stand-in fence is polled.
#pragma once

#include "korvex/result.hpp"
#include "korvex/platform/gpu/d3d12.hpp"
#include "korvex/platform/error.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_protocol {
struct LayerSet;
}

namespace korvex_cli::readback {

// The platform's names this reader speaks in.
namespace d3d12 = korvex_platform::d3d12;
using korvex_platform::WindowsError;

// DXGI format numbers the readback knows.
inline constexpr std::uint32_t FORMAT_RGBA16_FLOAT = 10;
inline constexpr std::uint32_t FORMAT_RGBA8 = 28;
inline constexpr std::uint32_t FORMAT_R32_FLOAT = 41;
inline constexpr std::uint32_t FORMAT_BGRA8 = 87;

// Layer 0 of a guest, opened on the tool's device: one colour and one depth
// texture per buffer (index = the layer buffer index) and the layer's fence.
struct GpuLayer {
  std::vector<d3d12::Interface> colour;
  std::vector<d3d12::Interface> depth;
  d3d12::Interface fence;
  std::uint32_t buffer_count = 0;
  std::uint32_t generation = 0;
  std::uint32_t colour_format = 0;
  bool colour_is_bgra = false;  // format 87: the caller swaps to RGBA when it needs to
};

// Layer 0 of the guest's layer set (as the host read it) on `device`: none
// when the set couldn't be read or layer 0's kind is 0. Opens "{}_c{}" for every buffer, then "{}_d{}",
// then "{}_f"; the first failure is "opening {}: {}" (name, the system's
// text) for a texture, "opening fence: {}" for the fence.
korvex::Result<std::optional<GpuLayer>, std::string> open_gpu_layer(
    void* device, const std::optional<korvex_protocol::LayerSet>& set);

// "opening {}: {}".
std::string opening_text(std::string_view name, std::string_view why);
// "opening fence: {}".
std::string opening_fence_text(std::string_view why);

// What waiting on a fence needs: an auto-reset event on Windows, nothing on Linux.
class FenceEvent {
 public:
  FenceEvent() = default;
  explicit FenceEvent(void* handle) : handle_(handle) {}
  ~FenceEvent();
  FenceEvent(FenceEvent&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  FenceEvent& operator=(FenceEvent&& other) noexcept;
  FenceEvent(const FenceEvent&) = delete;
  FenceEvent& operator=(const FenceEvent&) = delete;
  void* get() const { return handle_; }

 private:
  void* handle_ = nullptr;
};

korvex::Result<FenceEvent, WindowsError> create_fence_event();

// Whether `fence` reached `value` within `milliseconds`: true at once when it
// has; a time-out is false, not an error.
korvex::Result<bool, WindowsError> wait_for_fence(FenceEvent& event, void* fence, std::uint64_t value,
                                                  std::uint32_t milliseconds);

// One reader's queue, allocator, command list, fence and event (Windows; the
// stand-in needs none of them). Not shared between threads.
struct ReadbackContext {
  d3d12::Interface queue;
  d3d12::Interface allocator;
  d3d12::Interface list;
  d3d12::Interface fence;
  std::uint64_t last_value = 0;
  FenceEvent event;

  static korvex::Result<ReadbackContext, WindowsError> create(void* device);
};

// A texture's pixels: `height` rows of width x bytes-per-pixel bytes, top row
// first, packed.
struct ReadbackImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t bytes_per_pixel = 0;
  std::vector<std::uint8_t> bytes;
};

// Bytes a pixel of a format: 4 for R32_FLOAT and R8G8B8A8, 8 for
// R16G16B16A16_FLOAT, otherwise the row pitch over the width (1 at least).
std::uint32_t bytes_per_pixel(std::uint32_t format, std::uint64_t row_pitch, std::uint32_t width);

// Reads `texture` (in its common state) back. The 10 s wait for the copy is
// checked: a copy not finished by then is the error "the GPU copy didn't
// finish within 10 s", never half-copied bytes.
korvex::Result<ReadbackImage, WindowsError> readback_texture(void* device, ReadbackContext& context, void* texture);
// The same into an image whose storage is reused (a reader that reads often).
korvex::Result<void, WindowsError> readback_texture_into(void* device, ReadbackContext& context, void* texture,
                                                         ReadbackImage& image);

inline constexpr std::string_view NO_READBACK_BUFFER = "no readback buffer";
inline constexpr std::string_view COPY_TIMED_OUT = "the GPU copy didn't finish within 10 s";
inline constexpr std::string_view NOT_A_TEXTURE = "not a texture this reader can read";

// A 16-bit float (IEEE half) as a 32-bit float.
float half_to_float(std::uint16_t half);

// An R16G16B16A16_FLOAT image as 8-bit RGBA: each channel clamped to 0..1 and
// scaled to 0..255 (rounded to nearest; a non-number is 0).
std::vector<std::uint8_t> rgba16f_to_rgba8(const std::vector<std::uint8_t>& half_pixels);

}  // namespace korvex_cli::readback
