// What the host-test tests share: names no other test uses (for discovery
// tables, game ids, mappings) and PNG files read back through libpng.
#pragma once

#include <png.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/base/system.hpp"

namespace korvex_cli::test_support {

// `what`, this process's id and a counter.
inline std::string unique(std::string_view what) {
  static int counter = 0;
  return std::string(what) + "_" + std::to_string(korvex_base::system::current_process_id()) + "_" +
         std::to_string(++counter);
}

struct Png {
  std::uint32_t width = 0, height = 0;
  std::vector<std::uint8_t> pixels;
};

// Reads a PNG file as `format` (PNG_FORMAT_RGB or PNG_FORMAT_GRAY); none when it doesn't read.
inline std::optional<Png> read_png(const std::filesystem::path& path, std::uint32_t format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path.string().c_str()) == 0) return std::nullopt;
  image.format = format;
  Png png{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (png_image_finish_read(&image, nullptr, png.pixels.data(), 0, nullptr) == 0) return std::nullopt;
  return png;
}

}  // namespace korvex_cli::test_support
