// Re-projection scores. For a candidate camera C and the reference camera F,
// a cell's ray is d = X_C x + Y_C L y - Z_C, and what the reference sees of it
// is p = d z + (position C - position F) with the cell's depth z, or p = d
// without one. Only p's components along F's axes matter, and those of d are
// linear in the cell's x and L y: the nine dot products of F's axes with C's
// are taken once per candidate, so each cell costs a few multiplications.
// Sums are kept in double precision.
#include "korvex/core/picture_lag/reprojection.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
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

// a when c holds, else b, picked by a mask rather than a branch: compilers
// turn a ?: among float arithmetic into branches, which keep the loop around
// it from working on several cells at once.
float choose(bool c, float a, float b) {
  const std::uint32_t mask = 0u - static_cast<std::uint32_t>(c);
  return std::bit_cast<float>((std::bit_cast<std::uint32_t>(a) & mask) | (std::bit_cast<std::uint32_t>(b) & ~mask));
}

// The reference sampled bilinearly where each cell of a row lands: the pairs
// (current value, reference value) of the cells that land, side by side in
// `out_c` and `out_r`; gives their number.
std::size_t sample_row(const float* reference, std::uint32_t mr, std::uint32_t nr, const float* values, std::uint32_t m,
                       const std::uint8_t* lands, const std::uint32_t* u0s, const std::uint32_t* v0s, const float* fus,
                       const float* fvs, float* out_c, float* out_r) {
  std::size_t landed = 0;
  for (std::uint32_t j = 0; j < m; ++j) {
    if (lands[j] == 0) continue;
    const std::uint32_t u0 = u0s[j], v0 = v0s[j];
    const std::uint32_t u1 = u0 + 1 < mr ? u0 + 1 : u0;
    const float fu = fus[j], fv = fvs[j];
    const float* top = reference + std::size_t{v0} * mr;
    const float* bottom = v0 + 1 < nr ? top + mr : top;
    const float upper = top[u0] + (top[u1] - top[u0]) * fu;
    const float lower = bottom[u0] + (bottom[u1] - bottom[u0]) * fu;
    out_c[landed] = values[j];
    out_r[landed] = upper + (lower - upper) * fv;
    ++landed;
  }
  return landed;
}

bool grid_is_whole(const LumaGrid& grid) {
  return grid.columns > 0 && grid.rows > 0 && grid.values.size() == std::size_t{grid.columns} * grid.rows;
}

// Sums of the pairs (current value c, reference value r), kept in four
// lanes that take every fourth pair, so that the additions of one lane need
// not wait for those of the others.
struct Pairs {
  static constexpr std::size_t LANES = 4;
  std::size_t count = 0;
  double c[LANES]{}, r[LANES]{}, cc[LANES]{}, rr[LANES]{}, cr[LANES]{};

  void add(const float* current, const float* reference, std::size_t size) {
    count += size;
    std::size_t k = 0;
    for (; k + LANES <= size; k += LANES) {
      for (std::size_t lane = 0; lane < LANES; ++lane) add_to(lane, current[k + lane], reference[k + lane]);
    }
    for (std::size_t lane = 0; k < size; ++k, ++lane) add_to(lane, current[k], reference[k]);
  }
  void add_to(std::size_t lane, double current, double reference) {
    c[lane] += current;
    r[lane] += reference;
    cc[lane] += current * current;
    rr[lane] += reference * reference;
    cr[lane] += current * reference;
  }
  static double total(const double (&lanes)[LANES]) { return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]); }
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

  // Each row in three passes: where every cell lands in the reference,
  // without branches so that the compiler works on several cells at once;
  // then the pairs of the cells that land, side by side; then their sums.
  std::vector<float> xs(m), row_depths(m), fus(m), fvs(m), landed_c(m), landed_r(m);
  std::vector<std::uint32_t> u0s(m), v0s(m);
  std::vector<std::uint8_t> lands(m);
  for (std::uint32_t j = 0; j < m; ++j)
    xs[j] = (2.0f * (static_cast<float>(j) + 0.5f) / static_cast<float>(m) - 1.0f) * L * aspect;
  Pairs pairs;
  for (std::uint32_t i = 0; i < n; ++i) {
    const float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
    const float ly = L * y;
    // The row's part of d's components.
    const float row_x = along_x.y * ly - along_x.z, row_y = along_y.y * ly - along_y.z,
                row_z = along_z.y * ly - along_z.z;
    // The row's depths; a cell outside the depth grid has none.
    const std::size_t row_start = std::size_t{i} * m;
    const std::size_t given = depths.size() > row_start ? std::min<std::size_t>(depths.size() - row_start, m) : 0;
    const float* zs = row_depths.data();
    if (given == m) {
      zs = depths.data() + row_start;
    } else {
      if (given > 0) std::copy_n(depths.begin() + static_cast<std::ptrdiff_t>(row_start), given, row_depths.begin());
      std::fill(row_depths.begin() + static_cast<std::ptrdiff_t>(given), row_depths.end(), 0.0f);
    }
    for (std::uint32_t j = 0; j < m; ++j) {
      const float x = xs[j], z = zs[j];
      const bool deep = (z > 0.0f) & (z < FAR);
      const float scale = choose(deep, z, 1.0f);
      const float px = (along_x.x * x + row_x) * scale + choose(deep, moved.x, 0.0f);
      const float py = (along_y.x * x + row_y) * scale + choose(deep, moved.y, 0.0f);
      const float pz = (along_z.x * x + row_z) * scale + choose(deep, moved.z, 0.0f);
      const bool in_front = pz < -1e-6f;
      const float inverse = 1.0f / choose(in_front, pz, -1.0f);
      const float u = centre_u - px * inverse * scale_u;
      const float v = centre_v + py * inverse * scale_v;
      const bool inside = in_front & (u >= 0.0f) & (u <= max_u) & (v >= 0.0f) & (v <= max_v);
      // The reference cell at the sample's top left and the weights of its
      // neighbours; cells that land nowhere take cell 0 and are passed over.
      const float uc = choose(inside, u, 0.0f), vc = choose(inside, v, 0.0f);
      const auto u0 = static_cast<std::uint32_t>(uc), v0 = static_cast<std::uint32_t>(vc);
      lands[j] = inside;
      u0s[j] = u0;
      v0s[j] = v0;
      fus[j] = uc - static_cast<float>(u0);
      fvs[j] = vc - static_cast<float>(v0);
    }
    const std::size_t landed =
        sample_row(reference.values.data(), mr, nr, current.values.data() + row_start, m, lands.data(), u0s.data(),
                   v0s.data(), fus.data(), fvs.data(), landed_c.data(), landed_r.data());
    pairs.add(landed_c.data(), landed_r.data(), landed);
  }

  const double least = std::max<double>(16.0, static_cast<double>((std::size_t{m} * n) / 4));
  const auto count = static_cast<double>(pairs.count);
  if (count < least) return std::nullopt;
  const double mean_c = Pairs::total(pairs.c) / count, mean_r = Pairs::total(pairs.r) / count;
  const double variance_c = Pairs::total(pairs.cc) / count - mean_c * mean_c;
  const double variance_r = Pairs::total(pairs.rr) / count - mean_r * mean_r;
  if (!(variance_c >= LEAST_VARIANCE && variance_r >= LEAST_VARIANCE)) return std::nullopt;
  const double covariance = Pairs::total(pairs.cr) / count - mean_c * mean_r;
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
