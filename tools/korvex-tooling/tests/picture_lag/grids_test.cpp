// Grids and samples: cell layouts of the usual picture sizes and of a picture
// shorter than one cell (read exactly, never past its last row), grey levels
// and depths of known pixels, rows stored bottom up, the sample points and the
// depths that count.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvex/tooling/picture_lag/grids.hpp"

namespace korvex_tooling::picture_lag {
namespace {

TEST(LumaGrid, Layouts) {
  struct Case {
    std::uint32_t width, height;
    std::optional<std::array<std::uint32_t, 3>> want;  // columns, rows, cell size
  };
  const std::vector<Case> cases = {
      {640, 360, {{213, 120, 3}}}, {1920, 1080, {{240, 135, 8}}},
      {200, 100, {{200, 100, 1}}},  // narrower than 256: one pixel per cell
      {256, 1, {{256, 1, 1}}},     {1000, 4, {{250, 1, 4}}},
      {1000, 2, std::nullopt},  // shorter than one cell of 4 x 4
      {2000, 7, std::nullopt},     {0, 10, std::nullopt},
      {10, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    // Exactly the picture's bytes, so a read past its end is caught.
    const std::vector<std::uint8_t> rgba(std::size_t{c.width} * c.height * 4, 90);
    const auto grid = luma_grid(c.width, c.height, rgba, false);
    ASSERT_EQ(grid.has_value(), c.want.has_value()) << c.width << "x" << c.height;
    if (!grid) continue;
    EXPECT_EQ(grid->columns, (*c.want)[0]) << c.width << "x" << c.height;
    EXPECT_EQ(grid->rows, (*c.want)[1]) << c.width << "x" << c.height;
    EXPECT_EQ(grid_cell_size(c.width, GRID_CELLS_ACROSS), (*c.want)[2]);
    EXPECT_EQ(grid->values.size(), std::size_t{grid->columns} * grid->rows);
    for (float v : grid->values) EXPECT_FLOAT_EQ(v, 90.0f);
  }
}

TEST(LumaGrid, TooFewBytes) {
  const std::vector<std::uint8_t> rgba(640 * 360 * 4 - 1, 0);
  EXPECT_FALSE(luma_grid(640, 360, rgba, false));
  // A size whose byte count passes 32 bits is refused, not wrapped.
  EXPECT_FALSE(luma_grid(65536, 65536, rgba, false));
}

// A 4 x 2 picture with 2 cells across: cells of 2 x 2 pixels, one row.
TEST(LumaGrid, CellMeansAndRowOrder) {
  // Pixels (R, G, B, A): the left cell's top row is white, its bottom row
  // black; the right cell is (30, 60, 90) everywhere, alpha ignored.
  std::vector<std::uint8_t> rgba;
  auto pixel = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) { rgba.insert(rgba.end(), {r, g, b, 7}); };
  pixel(255, 255, 255), pixel(255, 255, 255), pixel(30, 60, 90), pixel(90, 60, 30);
  pixel(0, 0, 0), pixel(0, 0, 0), pixel(60, 30, 90), pixel(30, 90, 60);
  const auto grid = luma_grid(4, 2, rgba, false, 2);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->columns, 2u);
  EXPECT_EQ(grid->rows, 1u);
  EXPECT_FLOAT_EQ(grid->values[0], 127.5f);
  EXPECT_FLOAT_EQ(grid->values[1], 60.0f);

  // 2 x 4, one pixel per cell: bottom up, the grid's first row is the last stored.
  std::vector<std::uint8_t> column;
  for (std::uint8_t level : {10, 20, 30, 40})
    column.insert(column.end(), {level, level, level, 0, level, level, level, 0});
  const auto down = luma_grid(2, 4, column, false, 2);
  const auto up = luma_grid(2, 4, column, true, 2);
  ASSERT_TRUE(down && up);
  EXPECT_EQ(down->values, (std::vector<float>{10, 10, 20, 20, 30, 30, 40, 40}));
  EXPECT_EQ(up->values, (std::vector<float>{40, 40, 30, 30, 20, 20, 10, 10}));
}

// Sizes whose rows are no whole number of the compiler's vector widths, and
// pictures with pixels left over beside and below the whole cells: every
// cell is the mean of exactly its own pixels.
TEST(LumaGrid, AgreesWithSummingEachCell) {
  struct Case {
    std::uint32_t width, height, across;
    bool bottom_up;
  };
  for (const Case& c : {Case{7, 5, 3, false}, Case{7, 5, 3, true}, Case{1, 1, 256, false}, Case{13, 9, 13, true},
                        Case{37, 23, 5, false}, Case{1000, 9, 256, true}, Case{259, 7, 256, false}}) {
    std::vector<std::uint8_t> rgba(std::size_t{c.width} * c.height * 4);
    for (std::size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<std::uint8_t>((i * 37 + i / 7) % 251);
    const auto grid = luma_grid(c.width, c.height, rgba, c.bottom_up, c.across);
    ASSERT_TRUE(grid) << c.width << "x" << c.height;
    const std::uint32_t o = grid_cell_size(c.width, c.across);
    ASSERT_EQ(grid->columns, c.width / o);
    ASSERT_EQ(grid->rows, c.height / o);
    for (std::uint32_t r = 0; r < grid->rows; ++r) {
      for (std::uint32_t col = 0; col < grid->columns; ++col) {
        std::uint64_t sum = 0;
        for (std::uint32_t y = r * o; y < (r + 1) * o; ++y) {
          const std::uint32_t stored = c.bottom_up ? c.height - 1 - y : y;
          for (std::uint32_t x = col * o; x < (col + 1) * o; ++x) {
            const std::size_t at = (std::size_t{stored} * c.width + x) * 4;
            sum += rgba[at] + rgba[at + 1] + rgba[at + 2];
          }
        }
        EXPECT_EQ(grid->values[std::size_t{r} * grid->columns + col],
                  static_cast<float>(sum) / (3.0f * static_cast<float>(o) * static_cast<float>(o)))
            << c.width << "x" << c.height << " cell " << r << "," << col;
      }
    }
  }
}

TEST(DepthGrid, CentrePixelOfEachCell) {
  // 8 x 4 with 2 cells across: cells of 4 x 4, the pixel at (2, 2) and (6, 2).
  std::vector<float> depths(8 * 4);
  for (std::size_t i = 0; i < depths.size(); ++i) depths[i] = static_cast<float>(i);
  const auto grid = depth_grid(8, 4, depths, 0.5f, false, 2);
  ASSERT_TRUE(grid);
  EXPECT_EQ(*grid, (std::vector<float>{(2 * 8 + 2) * 0.5f, (2 * 8 + 6) * 0.5f}));
  const auto flipped = depth_grid(8, 4, depths, 1.0f, true, 2);
  ASSERT_TRUE(flipped);  // image row 2 is stored row 1
  EXPECT_EQ(*flipped, (std::vector<float>{1 * 8 + 2, 1 * 8 + 6}));
  // One pixel per cell: the centre is the pixel itself, clamped to the picture.
  const std::vector<float> three = {1, 2, 3};
  EXPECT_EQ(depth_grid(3, 1, three, 1.0f, false), (std::vector<float>{1, 2, 3}));

  EXPECT_FALSE(depth_grid(8, 4, std::span(depths).first(31), 1.0f, false, 2));
  EXPECT_FALSE(depth_grid(1000, 2, std::vector<float>(2000), 1.0f, false));
  EXPECT_FALSE(depth_grid(0, 4, depths, 1.0f, false));
}

TEST(SamplePoints, Layouts) {
  struct Case {
    std::uint32_t width, height;
    std::size_t rows, across;
  };
  // A picture narrower than 32 pixels or shorter than its rows gets a point
  // per pixel at most.
  for (const Case& c : {Case{640, 360, 18, 32}, Case{1920, 1080, 18, 32}, Case{360, 640, 56, 32}, Case{32, 1, 1, 32},
                        Case{0, 10, 10, 1}, Case{1, 100, 100, 1}, Case{8, 100, 100, 8}, Case{100, 0, 1, 32}}) {
    const auto points = sample_points(c.width, c.height);
    EXPECT_EQ(points.size(), c.rows * c.across) << c.width << "x" << c.height;
  }
  const auto points = sample_points(640, 360);
  // Row 0, column 0: pixel row floor(0.5 / 18 x 360) = 10, column floor(0.5 / 32 x 640) = 10.
  EXPECT_EQ(points[0], (SamplePoint{static_cast<float>(10.5 / 640), static_cast<float>(10.5 / 360), 10 * 640 + 10}));
  // Row 17, column 31: pixel row floor(17.5 / 18 x 360) = 350, column 630.
  EXPECT_EQ(points.back(),
            (SamplePoint{static_cast<float>(630.5 / 640), static_cast<float>(350.5 / 360), 350 * 640 + 630}));
  for (const SamplePoint& p : sample_points(360, 640)) EXPECT_LT(p.index, 360u * 640u);
}

TEST(DepthSamples, WhatCounts) {
  const std::vector<SamplePoint> points = {{0.1f, 0.2f, 0}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3},
                                           {0, 0, 4},       {0, 0, 5}, {0, 0, 6}};
  const std::vector<float> depths = {10.0f, 0.0f, 450.0f, 449.9f, -1.0f, std::nanf("")};  // scaled by 2
  const auto samples = depth_samples(points, depths, 2.0f);
  ASSERT_EQ(samples.size(), points.size());
  EXPECT_EQ(samples[0], (DepthSample{true, 20.0f, 0.1f, 0.2f}));
  EXPECT_FALSE(samples[1].valid);  // exactly 0
  EXPECT_FALSE(samples[2].valid);  // exactly 900 after scaling
  EXPECT_TRUE(samples[3].valid);
  EXPECT_FALSE(samples[4].valid);
  EXPECT_FALSE(samples[5].valid);  // not a number
  EXPECT_FALSE(samples[6].valid);  // outside the depths
}

}  // namespace
}  // namespace korvex_tooling::picture_lag
