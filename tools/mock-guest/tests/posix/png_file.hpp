// Writes an RGBA picture as a PNG file (whole: a temporary file beside it, then renamed).
#pragma once
#include <cstdint>
#include <span>
#include <string>

namespace korvex_mock_guest::testing {

bool write_png(const std::string& path, std::uint32_t width, std::uint32_t height, std::uint32_t row_pitch,
               std::span<const std::uint8_t> rgba);

}  // namespace korvex_mock_guest::testing
