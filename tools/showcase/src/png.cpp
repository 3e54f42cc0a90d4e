#include "korvex/showcase/png.hpp"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

namespace korvex_showcase {
namespace {

constexpr float FARTHEST_GREY = 64.0f;

korvex::Result<void, std::string> write_png(const std::filesystem::path& path, std::uint32_t width,
                                            std::uint32_t height, std::uint32_t format, std::uint32_t channels,
                                            std::span<const std::uint8_t> pixels) {
  const std::string shown = path.string();
  if (width == 0 || height == 0 || width > std::uint32_t(std::numeric_limits<png_int_32>::max()) / channels)
    return korvex::Err(shown + ": a picture can't be " + std::to_string(width) + "x" + std::to_string(height));
  if (std::uint64_t{width} * height * channels != pixels.size())
    return korvex::Err(shown + ": the picture holds " + std::to_string(pixels.size()) + " bytes, not " +
                       std::to_string(std::uint64_t{width} * height * channels));
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  std::filesystem::path temp = path;
  temp += ".part";
  const bool written = png_image_write_to_file(&image, temp.c_str(), 0, pixels.data(),
                                               static_cast<png_int_32>(width * channels), nullptr) != 0;
  const std::string why = image.message;
  png_image_free(&image);
  std::error_code error;
  if (written) std::filesystem::rename(temp, path, error);
  if (!written || error) {
    std::filesystem::remove(temp, error);
    return korvex::Err(shown + ": " + (written ? error.message() : why));
  }
  return korvex::ok();
}

}  // namespace

korvex::Result<void, std::string> write_rgba_png(const std::filesystem::path& path, std::uint32_t width,
                                                 std::uint32_t height, std::span<const std::uint8_t> rgba) {
  return write_png(path, width, height, PNG_FORMAT_RGBA, 4, rgba);
}

korvex::Result<void, std::string> write_grey_png(const std::filesystem::path& path, std::uint32_t width,
                                                 std::uint32_t height, std::span<const std::uint8_t> grey) {
  return write_png(path, width, height, PNG_FORMAT_GRAY, 1, grey);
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
    const float along = range > 0.0f ? (depth[i] - nearest) / range : 0.0f;
    grey[i] = static_cast<std::uint8_t>(std::lround(255.0f - along * (255.0f - FARTHEST_GREY)));
  }
  return grey;
}

}  // namespace korvex_showcase
