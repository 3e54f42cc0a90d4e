// Linux: the readback over the platform's GPU objects, which on Linux are a
// stand-in whose textures this process maps itself. A texture's rows are
// copied out of its mapping under a guard, since the guest can cut the
// mapping short; fences are polled, there being no event to arm.
#include "korvex/cli/readback.hpp"

#include "korvex/protocol/guarded_access.hpp"
#include "korvex/platform/fail.hpp"
#include "korvex/platform/gpu/d3d12.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace korvex_cli::readback {

using namespace korvex_platform;

FenceEvent::~FenceEvent() = default;

korvex::Result<FenceEvent, WindowsError> create_fence_event() { return FenceEvent{}; }

korvex::Result<bool, WindowsError> wait_for_fence(FenceEvent&, void* fence, std::uint64_t value,
                                                  std::uint32_t milliseconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    if (d3d12::fence_completed_value(fence) >= value) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

korvex::Result<ReadbackContext, WindowsError> ReadbackContext::create(void*) { return ReadbackContext{}; }

korvex::Result<void, WindowsError> readback_texture_into(void*, ReadbackContext&, void* texture, ReadbackImage& image) {
  const auto source = d3d12::mapped_pixels(texture);
  const korvex_protocol::SharedMemory* mapping = d3d12::shared_memory_of(texture);
  if (!source || mapping == nullptr) return fail(WindowsError{INVALID_PARAMETER, std::string(NOT_A_TEXTURE)});
  const d3d12::TextureShape shape = d3d12::texture_shape(texture);
  const auto width = static_cast<std::uint32_t>(shape.width);
  const std::uint32_t height = shape.height;
  const auto row_pitch = static_cast<std::uint32_t>(source->row_pitch);
  const std::uint32_t per_pixel = bytes_per_pixel(shape.format, row_pitch, width);
  // Both at most 16384 and a pixel at most 16 bytes: no overflow.
  const std::size_t row = static_cast<std::size_t>(per_pixel) * width;
  const std::size_t pitch = row_pitch;
  // The header was checked when the texture was opened (rows within the
  // mapping); a row wider than the pitch would still read past its row.
  if (row > pitch && height > 0) return fail(WindowsError{INVALID_PARAMETER, std::string(NOT_A_TEXTURE)});
  image.width = width;
  image.height = height;
  image.bytes_per_pixel = per_pixel;
  image.bytes.resize(row * height);
  if (image.bytes.empty()) return korvex::ok();
  const std::uint8_t* pixels = source->data;
  auto copied = korvex_protocol::guarded(*mapping, [&] {
    if (row == pitch) {
      std::memcpy(image.bytes.data(), pixels, row * height);
    } else {
      for (std::uint32_t y = 0; y < height; ++y) std::memcpy(image.bytes.data() + y * row, pixels + y * pitch, row);
    }
  });
  if (!copied) return fail(WindowsError{UNSPECIFIED_FAILURE, copied.error().text()});
  return korvex::ok();
}

}  // namespace korvex_cli::readback
