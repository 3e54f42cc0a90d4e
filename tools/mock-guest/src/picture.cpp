// A layer buffer's picture gathered from its rows, wherever the platform's
// renderer finds them (stand-in textures on Linux, a mapped read-back buffer
// on Windows).
#include <cstring>
#include "korvex/mock_guest/renderer.hpp"

namespace korvex_mock_guest {

Picture picture_from_rows(std::uint32_t width, std::uint32_t height, const std::uint8_t* colour,
                          std::size_t colour_pitch, const std::uint8_t* depth, std::size_t depth_pitch) {
  Picture picture{width, height, std::vector<std::uint8_t>(std::size_t{width} * height * 4),
                  std::vector<float>(std::size_t{width} * height)};
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(&picture.colour[std::size_t{y} * width * 4], colour + std::size_t{y} * colour_pitch,
                std::size_t{width} * 4);
    std::memcpy(&picture.depth[std::size_t{y} * width], depth + std::size_t{y} * depth_pitch, std::size_t{width} * 4);
  }
  return picture;
}

}  // namespace korvex_mock_guest
