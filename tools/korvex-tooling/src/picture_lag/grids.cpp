// The coarse grids and the depth samples. Sizes come from a game, so every
// product is taken in 64 bits and checked against the bytes or values given
// before anything is read.
#include "korvex/tooling/picture_lag/grids.hpp"

#include <algorithm>
#include <cmath>

namespace korvex_tooling::picture_lag {

namespace {

// The cells of a picture of this size: o x o pixels each, whole cells only.
struct CellLayout {
  std::uint32_t size = 1;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
};

// None when a size is 0 or no whole cell fits (a picture shorter than one
// cell would otherwise be read below its last row).
std::optional<CellLayout> cell_layout(std::uint32_t width, std::uint32_t height, std::uint32_t cells_across) {
  if (width == 0 || height == 0 || cells_across == 0) return std::nullopt;
  CellLayout layout;
  layout.size = grid_cell_size(width, cells_across);
  layout.columns = width / layout.size;
  layout.rows = height / layout.size;
  if (layout.columns == 0 || layout.rows == 0) return std::nullopt;
  return layout;
}

// The stored row of image row y.
std::uint64_t stored_row(std::uint32_t y, std::uint32_t height, bool bottom_up) {
  return bottom_up ? std::uint64_t{height} - 1 - y : y;
}

}  // namespace

std::uint32_t grid_cell_size(std::uint32_t width, std::uint32_t cells_across) {
  if (cells_across == 0) return std::max<std::uint32_t>(width, 1);
  return std::max<std::uint32_t>((width / cells_across) + (width % cells_across != 0 ? 1 : 0), 1);
}

std::optional<LumaGrid> luma_grid(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                  bool bottom_up, std::uint32_t cells_across) {
  const auto layout = cell_layout(width, height, cells_across);
  if (!layout) return std::nullopt;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  if (rgba.size() / 4 < pixels) return std::nullopt;
  const std::uint32_t o = layout->size;
  LumaGrid grid;
  grid.columns = layout->columns;
  grid.rows = layout->rows;
  grid.values.assign(std::size_t{grid.columns} * grid.rows, 0.0f);
  // Per cell row, R + G + B of each pixel column summed down the cell's o
  // rows (at most o x 765, well inside 32 bits), a loop the compiler runs on
  // several pixels at once; then each cell adds its o columns.
  const std::size_t used = std::size_t{grid.columns} * o;
  std::vector<std::uint32_t> column_sums(used);
  const std::uint64_t row_bytes = std::uint64_t{width} * 4;
  const float divisor = 3.0f * static_cast<float>(o) * static_cast<float>(o);
  for (std::uint32_t r = 0; r < grid.rows; ++r) {
    std::fill(column_sums.begin(), column_sums.end(), 0u);
    std::uint32_t* sums = column_sums.data();
    for (std::uint32_t dy = 0; dy < o; ++dy) {
      const std::uint8_t* row = rgba.data() + stored_row(r * o + dy, height, bottom_up) * row_bytes;
      for (std::size_t x = 0; x < used; ++x) sums[x] += std::uint32_t{row[4 * x]} + row[4 * x + 1] + row[4 * x + 2];
    }
    float* out = grid.values.data() + std::size_t{r} * grid.columns;
    for (std::uint32_t c = 0; c < grid.columns; ++c) {
      std::uint64_t sum = 0;
      for (std::uint32_t dx = 0; dx < o; ++dx) sum += sums[std::size_t{c} * o + dx];
      out[c] = static_cast<float>(sum) / divisor;
    }
  }
  return grid;
}

std::optional<std::vector<float>> depth_grid(std::uint32_t width, std::uint32_t height, std::span<const float> depths,
                                             float scale, bool bottom_up, std::uint32_t cells_across) {
  const auto layout = cell_layout(width, height, cells_across);
  if (!layout) return std::nullopt;
  if (depths.size() < std::uint64_t{width} * height) return std::nullopt;
  const std::uint32_t o = layout->size;
  std::vector<float> grid(std::size_t{layout->columns} * layout->rows);
  for (std::uint32_t r = 0; r < layout->rows; ++r) {
    const std::uint32_t y = std::min<std::uint64_t>(o / 2 + std::uint64_t{o} * r, height - 1);
    const std::uint64_t row = stored_row(y, height, bottom_up) * width;
    for (std::uint32_t c = 0; c < layout->columns; ++c) {
      const std::uint32_t x = std::min<std::uint64_t>(o / 2 + std::uint64_t{o} * c, width - 1);
      grid[std::size_t{r} * layout->columns + c] = depths[row + x] * scale;
    }
  }
  return grid;
}

std::vector<SamplePoint> sample_points(std::uint32_t width, std::uint32_t height, std::uint32_t across) {
  std::vector<SamplePoint> points;
  if (across == 0) return points;
  const std::uint64_t w = std::max<std::uint32_t>(width, 1);
  // More rows or columns than the picture has would only repeat pixels: a
  // game's picture one pixel wide would ask for 32 points per pixel, a list
  // many times the size of the picture it describes.
  across = static_cast<std::uint32_t>(std::min<std::uint64_t>(across, w));
  const std::uint64_t rows =
      std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t{height} * across / w, 1), std::max(height, 1u));
  points.reserve(rows * across);
  const double h = height;
  for (std::uint64_t j = 0; j < rows; ++j) {
    const auto y =
        static_cast<std::uint64_t>(std::floor((static_cast<double>(j) + 0.5) / static_cast<double>(rows) * h));
    for (std::uint32_t k = 0; k < across; ++k) {
      const auto x = static_cast<std::uint64_t>(
          std::floor((static_cast<double>(k) + 0.5) / static_cast<double>(across) * static_cast<double>(w)));
      points.push_back(SamplePoint{static_cast<float>((static_cast<double>(x) + 0.5) / static_cast<double>(w)),
                                   static_cast<float>((static_cast<double>(y) + 0.5) / std::max(h, 1.0)), y * w + x});
    }
  }
  return points;
}

std::vector<DepthSample> depth_samples(std::span<const SamplePoint> points, std::span<const float> depths,
                                       float scale) {
  std::vector<DepthSample> samples;
  samples.reserve(points.size());
  for (const SamplePoint& point : points) {
    DepthSample sample{false, 0.0f, point.u, point.v};
    if (point.index < depths.size()) {
      sample.depth = depths[point.index] * scale;
      sample.valid = sample.depth > 0.0f && sample.depth < FAR_DEPTH;
    }
    samples.push_back(sample);
  }
  return samples;
}

}  // namespace korvex_tooling::picture_lag
