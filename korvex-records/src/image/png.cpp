// PNG encoding through libpng's simplified writer, into memory; the file is
// then written whole through the platform layer.
#include "korvex/records/image/png.hpp"

#include <png.h>

#include <limits>

#include "korvex/platform/files/files.hpp"

namespace korvex_records::png {

namespace {

// Turns raw pixel rows into a PNG held in a string, and optionally writes that string to a path.
// encode_png checks the dimensions and the byte count before libpng sees the pixels, since libpng
// gets a bare pointer and a row length. write_png adds the path to the front of whichever error
// comes back, from encoding or from writing.
std::uint32_t format_of(Colour colour) {
  switch (colour) {
    case Colour::Grey: return PNG_FORMAT_GRAY;
    case Colour::Rgb: return PNG_FORMAT_RGB;
    case Colour::Rgba: return PNG_FORMAT_RGBA;
  }
  return PNG_FORMAT_RGB;
}

}  // namespace

korvex::Result<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height, Colour colour,
                                                    std::span<const std::uint8_t> pixels) {
  const auto channels = static_cast<std::uint32_t>(colour);
  // Dividing the limit by the channel count keeps width * channels within the signed 32-bit stride
  // computed below: with 4 channels, the widest row is 536870911 pixels.
  if (width == 0 || height == 0 || width > std::uint32_t(std::numeric_limits<png_int_32>::max()) / channels ||
      height > std::uint32_t(std::numeric_limits<png_int_32>::max())) {
    return korvex::Err<std::string>{"a picture can't be " + std::to_string(width) + "x" + std::to_string(height)};
  }
  // Widened to 64 bits before multiplying; the limits above keep the product below 2^62.
  const std::uint64_t expected = std::uint64_t{width} * height * channels;
  if (expected != pixels.size()) {
    return korvex::Err<std::string>{"the picture holds " + std::to_string(pixels.size()) + " bytes, not " +
                                    std::to_string(expected)};
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format_of(colour);
  const auto stride = static_cast<png_int_32>(width * channels);
  png_alloc_size_t size = 0;
  // With a null buffer libpng writes nothing and only reports in `size` how much memory the PNG
  // needs; the second call fills a string of that length.
  if (png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), stride, nullptr) == 0) {
    std::string why = image.message;
    png_image_free(&image);
    return korvex::Err<std::string>{why};
  }
  std::string bytes(size, '\0');
  const bool written = png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), stride, nullptr) != 0;
  std::string why = image.message;
  png_image_free(&image);
  if (!written) return korvex::Err<std::string>{why};
  // `size` now holds the bytes really written, so any surplus is cut off.
  bytes.resize(size);
  return bytes;
}

korvex::Result<void, std::string> write_png(const std::filesystem::path& path, std::uint32_t width,
                                            std::uint32_t height, Colour colour, std::span<const std::uint8_t> pixels) {
  const std::string shown = korvex_platform::files::path_text(path);
  auto encoded = encode_png(width, height, colour, pixels);
  if (!encoded) return korvex::Err<std::string>{shown + ": " + encoded.error()};
  auto written = korvex_platform::files::write_whole(path, *encoded);
  if (!written) return korvex::Err<std::string>{shown + ": " + written.error()};
  return korvex::ok();
}

}  // namespace korvex_records::png
