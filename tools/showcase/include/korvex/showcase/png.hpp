// Pictures as PNG files a person can open. Files are written whole: a
// temporary file beside the target, then renamed over it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_showcase {

// RGBA rows from the top, 4 bytes a pixel; the error text on failure.
korvex::Result<void, std::string> write_rgba_png(const std::filesystem::path& path, std::uint32_t width,
                                                 std::uint32_t height, std::span<const std::uint8_t> rgba);
// One byte a pixel, rows from the top.
korvex::Result<void, std::string> write_grey_png(const std::filesystem::path& path, std::uint32_t width,
                                                 std::uint32_t height, std::span<const std::uint8_t> grey);

// Depth in metres as grey levels: the nearest drawn pixel white, the farthest
// dark grey (64), nothing drawn (depth 0 or not a number) black.
std::vector<std::uint8_t> depth_to_grey(std::span<const float> depth);

}  // namespace korvex_showcase
