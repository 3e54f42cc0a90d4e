// The readback's shared part on both systems: bytes a pixel and the 16-bit
// float to 8-bit conversion of a GPU colour image.
#include "korvex/cli/readback.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace korvex_cli::readback;

TEST(Readback, BytesAPixel) {
  struct Case {
    std::uint32_t format;
    std::uint64_t pitch;
    std::uint32_t width;
    std::uint32_t bytes;
  };
  const Case cases[] = {
      {FORMAT_R32_FLOAT, 4096, 1000, 4},
      {FORMAT_RGBA8, 5120, 1280, 4},
      {FORMAT_RGBA16_FLOAT, 10240, 1280, 8},
      {FORMAT_BGRA8, 5120, 1280, 4},
      {2, 16384, 1024, 16},
      {87, 0, 0, 1},
      {99, 1 << 20, 1, 16},  // a pitch the width can't explain: at most 16 bytes a pixel
  };
  for (const Case& c : cases) EXPECT_EQ(bytes_per_pixel(c.format, c.pitch, c.width), c.bytes) << c.format;
}

TEST(Readback, HalfFloatsToEightBits) {
  struct Case {
    std::uint16_t half;
    float value;
    std::uint8_t eight;
  };
  const Case cases[] = {
      {0x3C00, 1.0f, 255}, {0x3800, 0.5f, 128},     {0x0000, 0.0f, 0},   {0xBC00, -1.0f, 0},
      {0x4000, 2.0f, 255}, {0x7C00, INFINITY, 255}, {0x3400, 0.25f, 64}, {0x0001, 5.9604645e-8f, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(half_to_float(c.half), c.value) << std::hex << c.half;
    std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(c.half & 0xFF),
                                       static_cast<std::uint8_t>(c.half >> 8)};
    EXPECT_EQ(rgba16f_to_rgba8(bytes), std::vector<std::uint8_t>{c.eight}) << std::hex << c.half;
  }
  EXPECT_TRUE(std::isnan(half_to_float(0x7E00)));
  EXPECT_EQ(rgba16f_to_rgba8({0x00, 0x7E}), std::vector<std::uint8_t>{0});
  // A pixel is four halves: eight bytes become four.
  EXPECT_EQ(rgba16f_to_rgba8(std::vector<std::uint8_t>(8, 0)).size(), 4u);
}

}  // namespace
