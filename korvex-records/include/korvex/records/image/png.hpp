// Pictures as PNG files a person can open: 8 bits a channel, RGB, RGBA or
// grey, rows from the top, encoded by libpng with its default compression and
// filtering. The file is written whole (a temporary file beside it, then
// renamed), so a failed write never leaves half a picture behind.
//
//   auto written = korvex_records::png::write_png(path, w, h, png::Colour::Rgb, rgb);
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "korvex/result.hpp"

namespace korvex_records::png {

enum class Colour : std::uint8_t { Grey = 1, Rgb = 3, Rgba = 4 };  // the value: bytes a pixel

// The whole PNG file of the pixels; the encoder's text when it refuses them
// (a zero or too large size, pixels that don't match it).
korvex::Result<std::string, std::string> encode_png(std::uint32_t width, std::uint32_t height, Colour colour,
                                                    std::span<const std::uint8_t> pixels);

// encode_png, then the file written whole. Errors: "{}: {}" with the path and
// the encoder's or the system's text.
korvex::Result<void, std::string> write_png(const std::filesystem::path& path, std::uint32_t width,
                                            std::uint32_t height, Colour colour, std::span<const std::uint8_t> pixels);

}  // namespace korvex_records::png
