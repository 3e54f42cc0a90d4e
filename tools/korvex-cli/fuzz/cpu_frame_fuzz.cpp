// The frame a guest hands `host-test` through a CPU layer: its description
// (width, height, depth, rows flipped, buffer index) and the bytes of its
// mapping are the guest's. Reading the buffer must never reach outside the
// mapping nor overflow its sizes; the images made of what was read, and the
// 16-bit float conversion of a GPU colour image, take any bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "cpu_layer_input.hpp"
#include "korvex/cli/host_test.hpp"
#include "korvex/cli/readback.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto input = korvex_cli_fuzz::layer_input(data, size, "Korvex_FuzzFrame");
  if (!input) return 0;
  const std::uint32_t width = input->layer.width, height = input->layer.height;
  const korvex_cli::CpuLayer& layer = input->layer;
  const std::uint32_t index = input->index;
  auto frame = korvex_cli::read_cpu_frame(layer, index);
  if (frame) {
    korvex_cli::FrameImages images = korvex_cli::frame_images(width, height, frame->colour, frame->depth, 1.0f, 12.0f);
    if (images.rgb.size() != std::size_t{width} * height * 3) __builtin_trap();
  }
  std::vector<std::uint8_t> half(input->bytes, input->bytes + input->size);
  auto eight = korvex_cli::readback::rgba16f_to_rgba8(half);
  if (eight.size() != half.size() / 2) __builtin_trap();
  return 0;
}
