/*
 * Checks that the buffer covers the picture, then has libpng encode it into a `.part` file beside
 * the target and renames that into place, removing it when either step fails.
 */
#include "posix/png_file.hpp"

#include <png.h>

#include <cstdio>
#include <vector>

namespace korvex_mock_guest::testing {

bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t row_pitch,
               std::span<const std::uint8_t> rgba) {
  // The product is taken in 64 bits, so a large pitch times height cannot wrap and pass. Rows may
  // carry padding, but a width of 320 needs a pitch of at least 1280.
  if (std::uint64_t{row_pitch} * height > rgba.size() || row_pitch < std::uint64_t{width} * 4) return false;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGBA;
  std::string temp = path + ".part";
  bool written =
      png_image_write_to_file(&image, temp.c_str(), 0, rgba.data(), static_cast<png_int_32>(row_pitch), nullptr) != 0;
  png_image_free(&image);
  if (!written || std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace korvex_mock_guest::testing
