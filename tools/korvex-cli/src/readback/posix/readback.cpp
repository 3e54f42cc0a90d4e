// Linux: the readback over the stand-in GPU objects. A texture's rows are
// copied out of its mapping under a guard, since the guest can cut the
// mapping short; fences are polled, there being no event to arm.
#include "korvex/cli/readback.hpp"

#include "korvex/protocol/guarded_access.hpp"
#include "korvex/platform/fail.hpp"
#include "korvex/standins/gpu_standin.hpp"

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
  const auto* source = dynamic_cast<const gpu_standin::Texture*>(gpu_standin::object_of(texture));
  if (source == nullptr) return fail(WindowsError{INVALID_PARAMETER, std::string(NOT_A_TEXTURE)});
  const std::uint32_t width = source->width();
  const std::uint32_t height = source->height();
  const std::uint32_t per_pixel = bytes_per_pixel(source->format(), source->row_pitch(), width);
  // Both at most 16384 and a pixel at most 16 bytes: no overflow.
  const std::size_t row = static_cast<std::size_t>(per_pixel) * width;
  const std::size_t pitch = source->row_pitch();
  // The header was checked when the texture was opened (rows within the
  // mapping); a row wider than the pitch would still read past its row.
  if (row > pitch && height > 0) return fail(WindowsError{INVALID_PARAMETER, std::string(NOT_A_TEXTURE)});
  image.width = width;
  image.height = height;
  image.bytes_per_pixel = per_pixel;
  image.bytes.resize(row * height);
  if (image.bytes.empty()) return korvex::ok();
  const std::uint8_t* pixels = source->pixels().data();
  auto copied = korvex_protocol::guarded(source->mapping(), [&] {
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
