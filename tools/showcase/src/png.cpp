// The showcase's pictures as PNG files: colour as it is, depth as grey.
#include "korvex/showcase/png.hpp"

#include "korvex/records/image/png.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvex_showcase {
namespace {

// Hands colour and grey rows to the PNG writer with the matching pixel format, and turns depth
// into grey levels. The scale runs between the nearest and farthest drawn pixels of the one
// picture, so equal greys in two pictures need not mean equal distances.
constexpr float FARTHEST_GREY = 64.0f;

}  // namespace

korvex::Result<void, std::string> write_rgba_png(const std::filesystem::path& path, std::uint32_t width,
                                                 std::uint32_t height, std::span<const std::uint8_t> rgba) {
  return korvex_records::png::write_png(path, width, height, korvex_records::png::Colour::Rgba, rgba);
}

korvex::Result<void, std::string> write_grey_png(const std::filesystem::path& path, std::uint32_t width,
                                                 std::uint32_t height, std::span<const std::uint8_t> grey) {
  return korvex_records::png::write_png(path, width, height, korvex_records::png::Colour::Grey, grey);
}

std::vector<std::uint8_t> depth_to_grey(std::span<const float> depth) {
  auto drawn = [](float d) { return std::isfinite(d) && d > 0.0f; };
  float nearest = std::numeric_limits<float>::max(), farthest = 0.0f;
  for (float d : depth)
    if (drawn(d)) {
      nearest = std::min(nearest, d);
      farthest = std::max(farthest, d);
    }
  std::vector<std::uint8_t> grey(depth.size(), 0);
  const float range = farthest - nearest;
  for (std::size_t i = 0; i < depth.size(); ++i) {
    if (!drawn(depth[i])) continue;
    // With depths from 2 to 10, a pixel at 6 lies 0.5 along and gets 255 - 0.5 * 191 = 159.5,
    // rounded to 160. When all drawn pixels are equally far, the range is 0 and they become white.
    const float along = range > 0.0f ? (depth[i] - nearest) / range : 0.0f;
    grey[i] = static_cast<std::uint8_t>(std::lround(255.0f - along * (255.0f - FARTHEST_GREY)));
  }
  return grey;
}

}  // namespace korvex_showcase
