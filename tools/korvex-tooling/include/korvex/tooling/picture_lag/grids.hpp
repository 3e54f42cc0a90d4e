// Pictures made coarse for the lag measurement: a grid of grey levels over
// square cells (about 256 across), a grid of depths in the same cells, and a
// small set of depth samples (32 across) for the collision match.
//
//   auto grid = luma_grid(width, height, rgba, bottom_up);           // none: no whole cell fits
//   auto depths = depth_grid(width, height, depth_values, scale, bottom_up);
//   auto samples = depth_samples(sample_points(width, height), depth_values, scale);
//
// The pictures come from a game: every size is checked against the bytes
// given, and only cells that lie wholly inside the picture are read.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace korvex_tooling::picture_lag {

inline constexpr std::uint32_t GRID_CELLS_ACROSS = 256;
inline constexpr std::uint32_t SAMPLE_POINTS_ACROSS = 32;
// Depths (metres, after scaling) that count: above 0 and below this.
inline constexpr float FAR_DEPTH = 900.0f;

// Grey levels 0 to 255, row by row from the top of the picture.
struct LumaGrid {
  std::vector<float> values;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;
  bool operator==(const LumaGrid&) const = default;
};

// The side of a grid's square cells for a picture this wide:
// ceil(width / cells_across), at least 1.
std::uint32_t grid_cell_size(std::uint32_t width, std::uint32_t cells_across);

// The mean of R + G + B over each cell of o x o pixels (o = grid_cell_size),
// width / o columns and height / o rows. None when a size is 0, when `rgba`
// holds fewer than width x height x 4 bytes, or when the picture is shorter
// than one cell. With `bottom_up` the stored rows run from the bottom.
std::optional<LumaGrid> luma_grid(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> rgba,
                                  bool bottom_up, std::uint32_t cells_across = GRID_CELLS_ACROSS);

// One depth per cell of the luma grid of a picture of this size: the pixel
// nearest the cell's centre, times `scale`. None when luma_grid would give
// none, or when `depths` holds fewer than width x height values.
std::optional<std::vector<float>> depth_grid(std::uint32_t width, std::uint32_t height, std::span<const float> depths,
                                             float scale, bool bottom_up,
                                             std::uint32_t cells_across = GRID_CELLS_ACROSS);

// A pixel centre: u across and v down the picture (0 to 1) and its index
// (row x width + column).
struct SamplePoint {
  float u = 0;
  float v = 0;
  std::uint64_t index = 0;
  bool operator==(const SamplePoint&) const = default;
};

// `across` points across and height x across / width rows (at least 1, and no
// more rows than the picture has), row by row; a width of 0 counts as 1.
std::vector<SamplePoint> sample_points(std::uint32_t width, std::uint32_t height,
                                       std::uint32_t across = SAMPLE_POINTS_ACROSS);

struct DepthSample {
  bool valid = false;
  float depth = 0;  // metres
  float u = 0;
  float v = 0;
  bool operator==(const DepthSample&) const = default;
};

// Each point's depth times `scale`; valid when the point lies inside `depths`
// and 0 < depth < FAR_DEPTH.
std::vector<DepthSample> depth_samples(std::span<const SamplePoint> points, std::span<const float> depths, float scale);

}  // namespace korvex_tooling::picture_lag
