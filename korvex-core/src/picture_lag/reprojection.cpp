// Re-projection scores. For a candidate camera C and the reference camera F,
// a cell's ray is d = X_C x + Y_C L y - Z_C, and what the reference sees of it
// is p = d z + (position C - position F) with the cell's depth z, or p = d
// without one. Only p's components along F's axes matter, and those of d are
// linear in the cell's x and L y: the nine dot products of F's axes with C's
// are taken once per candidate, so each cell costs a few multiplications.
// Sums are kept in double precision.
#include "korvex/core/picture_lag/reprojection.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace korvex_core::picture_lag {

namespace {

constexpr float DEGREES_TO_RADIANS = 0.017453292f;
constexpr float FAR = FAR_DEPTH;
constexpr double LEAST_VARIANCE = 4.0;

struct Axis {
  float x, y, z;
};

Axis column(const Matrix4& m, int c) {
  return {m[static_cast<std::size_t>(c * 4)], m[static_cast<std::size_t>(c * 4 + 1)],
          m[static_cast<std::size_t>(c * 4 + 2)]};
}

float dot(Axis a, Axis b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

bool grid_is_whole(const LumaGrid& grid) {
  return grid.columns > 0 && grid.rows > 0 && grid.values.size() == std::size_t{grid.columns} * grid.rows;
}

// Sums of the pairs (current value c, reference value r).
struct Pairs {
  double count = 0, c = 0, r = 0, cc = 0, rr = 0, cr = 0;
  void add(double current, double reference) {
    count += 1;
    c += current;
    r += reference;
    cc += current * current;
    rr += reference * reference;
    cr += current * reference;
  }
  void merge(const Pairs& other) {
    count += other.count;
    c += other.c;
    r += other.r;
    cc += other.cc;
    rr += other.rr;
    cr += other.cr;
  }
};

}  // namespace

std::optional<float> reprojection_score(const LumaGrid& reference, const HistoryCamera& reference_camera,
                                        const LumaGrid& current, std::span<const float> depths,
                                        const HistoryCamera& candidate, float aspect) {
  if (!grid_is_whole(reference) || !grid_is_whole(current)) return std::nullopt;
  const std::uint32_t m = current.columns, n = current.rows;
  const std::uint32_t mr = reference.columns, nr = reference.rows;
  const float L = std::tan(candidate.fov_degrees * DEGREES_TO_RADIANS * 0.5f);
  const float R = std::tan(reference_camera.fov_degrees * DEGREES_TO_RADIANS * 0.5f);
  const Axis xc = column(candidate.world, 0), yc = column(candidate.world, 1), zc = column(candidate.world, 2);
  const Axis xf = column(reference_camera.world, 0), yf = column(reference_camera.world, 1),
             zf = column(reference_camera.world, 2);
  const Axis pc = column(candidate.world, 3), pf = column(reference_camera.world, 3);
  const Axis offset{pc.x - pf.x, pc.y - pf.y, pc.z - pf.z};
  // d's components along F's axes: a x + b (L y) - c for each axis.
  const Axis along_x{dot(xf, xc), dot(xf, yc), dot(xf, zc)};
  const Axis along_y{dot(yf, xc), dot(yf, yc), dot(yf, zc)};
  const Axis along_z{dot(zf, xc), dot(zf, yc), dot(zf, zc)};
  const Axis moved{dot(xf, offset), dot(yf, offset), dot(zf, offset)};
  const float max_u = static_cast<float>(mr - 1), max_v = static_cast<float>(nr - 1);
  // U = (1 - (X_F . p) / q / (a R)) x 0.5 mr - 0.5 and V = (1 - (Y_F . p) / (-q) / R) x 0.5 nr - 0.5,
  // with the constant parts taken out: one division per cell.
  const float centre_u = 0.5f * static_cast<float>(mr) - 0.5f, centre_v = 0.5f * static_cast<float>(nr) - 0.5f;
  const float scale_u = 0.5f * static_cast<float>(mr) / (aspect * R), scale_v = 0.5f * static_cast<float>(nr) / R;

  // Each row in two passes: where every cell lands in the reference (U below
  // 0 for a cell that lands nowhere), then the samples of the cells that land.
  // The first pass has no branches, so the compiler can work on several cells
  // at once.
  std::vector<float> xs(m), us(m), vs(m);
  for (std::uint32_t j = 0; j < m; ++j)
    xs[j] = (2.0f * (static_cast<float>(j) + 0.5f) / static_cast<float>(m) - 1.0f) * L * aspect;
  std::vector<float> row_depths(m);
  Pairs pairs;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
    const float ly = L * y;
    // The row's part of d's components.
    const float row_x = along_x.y * ly - along_x.z, row_y = along_y.y * ly - along_y.z,
                row_z = along_z.y * ly - along_z.z;
    // The row's depths; a cell outside the depth grid has none.
    const std::size_t row_start = std::size_t{i} * m;
    for (std::uint32_t j = 0; j < m; ++j) row_depths[j] = row_start + j < depths.size() ? depths[row_start + j] : 0.0f;
    for (std::uint32_t j = 0; j < m; ++j) {
      const float x = xs[j], z = row_depths[j];
      const bool deep = z > 0.0f && z < FAR;
      const float scale = deep ? z : 1.0f;
      const float px = (along_x.x * x + row_x) * scale + (deep ? moved.x : 0.0f);
      const float py = (along_y.x * x + row_y) * scale + (deep ? moved.y : 0.0f);
      const float pz = (along_z.x * x + row_z) * scale + (deep ? moved.z : 0.0f);
      const bool in_front = pz < -1e-6f;
      const float inverse = 1.0f / (in_front ? pz : -1.0f);
      const float u = centre_u - px * inverse * scale_u;
      const float v = centre_v + py * inverse * scale_v;
      const bool inside = in_front && u >= 0.0f && u <= max_u && v >= 0.0f && v <= max_v;
      us[j] = inside ? u : -1.0f;
      vs[j] = v;
    }
    const float* values = current.values.data() + row_start;
    Pairs row;  // kept in registers, added to the whole at the row's end
    for (std::uint32_t j = 0; j < m; ++j) {
      const float u = us[j], v = vs[j];
      if (u < 0.0f) continue;
      const auto u0 = static_cast<std::uint32_t>(u), v0 = static_cast<std::uint32_t>(v);
      const std::uint32_t u1 = std::min(u0 + 1, mr - 1), v1 = std::min(v0 + 1, nr - 1);
      const float fu = u - static_cast<float>(u0), fv = v - static_cast<float>(v0);
      const float* top = reference.values.data() + std::size_t{v0} * mr;
      const float* bottom = reference.values.data() + std::size_t{v1} * mr;
      const float upper = top[u0] + (top[u1] - top[u0]) * fu;
      const float lower = bottom[u0] + (bottom[u1] - bottom[u0]) * fu;
      row.add(values[j], upper + (lower - upper) * fv);
    }
    pairs.merge(row);
  }

  const double least = std::max<double>(16.0, static_cast<double>((std::size_t{m} * n) / 4));
  if (pairs.count < least) return std::nullopt;
  const double mean_c = pairs.c / pairs.count, mean_r = pairs.r / pairs.count;
  const double variance_c = pairs.cc / pairs.count - mean_c * mean_c;
  const double variance_r = pairs.rr / pairs.count - mean_r * mean_r;
  if (!(variance_c >= LEAST_VARIANCE && variance_r >= LEAST_VARIANCE)) return std::nullopt;
  const double covariance = pairs.cr / pairs.count - mean_c * mean_r;
  return static_cast<float>(1.0 - covariance / std::sqrt(variance_c * variance_r));
}

CameraMatch best_camera_by_reprojection(const LumaGrid& reference, const HistoryCamera& reference_camera,
                                        std::span<const HistoryCamera> history, const LumaGrid& current,
                                        std::span<const float> depths, float aspect) {
  CameraMatch best;
  for (const HistoryCamera& camera : history) {
    const auto score = reprojection_score(reference, reference_camera, current, depths, camera, aspect);
    if (!score) continue;
    if (!best.found || *score <= best.score) best = CameraMatch{true, camera.camera_id, *score};
  }
  return best;
}

}  // namespace korvex_core::picture_lag
