// The frame a guest hands `host-test` through a CPU layer: its description
// (width, height, depth, rows flipped, buffer index) and the bytes of its
// mapping are the guest's. Reading the buffer must never reach outside the
// mapping nor overflow its sizes; the images made of what was read, and the
// 16-bit float conversion of a GPU colour image, take any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "korvex/base/system.hpp"
#include "korvex/cli/host_test.hpp"
#include "korvex/win/readback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t HEAD = 10;
  if (size < HEAD) return 0;
  std::uint32_t width = 0, height = 0;
  std::memcpy(&width, data, 4);
  std::memcpy(&height, data + 4, 4);
  const bool depth = (data[8] & 1) != 0;
  const bool flipped = (data[8] & 2) != 0;
  const std::uint32_t index = data[9] % 3;
  const std::size_t bytes = size - HEAD;
  static const std::string name =
      "Local\\Korvex_FuzzFrame_" + std::to_string(korvex_base::system::current_process_id());
  auto mapping = korvex_protocol::SharedMemory::create(name, bytes == 0 ? 1 : bytes);
  if (!mapping) return 0;
  if (bytes != 0) std::memcpy(mapping->data(), data + HEAD, bytes);
  korvex_cli::CpuLayer layer{std::move(*mapping), 1, width, height, depth, flipped};
  auto frame = korvex_cli::read_cpu_frame(layer, index);
  if (frame) {
    korvex_cli::FrameImages images = korvex_cli::frame_images(width, height, frame->colour, frame->depth, 1.0f, 12.0f);
    if (images.rgb.size() != std::size_t{width} * height * 3) __builtin_trap();
  }
  std::vector<std::uint8_t> half(data + HEAD, data + size);
  auto eight = korvex_win::readback::rgba16f_to_rgba8(half);
  if (eight.size() != half.size() / 2) __builtin_trap();
  return 0;
}
