// Re-projection scores. For a candidate camera C and the reference camera F,
// a cell's ray is d = X_C x + Y_C L y - Z_C, and what the reference sees of it
// is p = d z + (position C - position F) with the cell's depth z, or p = d
// without one. Only p's components along F's axes matter, and those of d are
// linear in the cell's x and L y: the nine dot products of F's axes with C's
// are taken once per candidate, so each cell costs a few multiplications.
// Sums are kept in double precision.
//
// Choosing among a history, a candidate is given up as soon as it provably
// can't win: the correlation over all of its cells can't be higher than a
// straight line through the pairs summed so far allows (see lower_bound).
// What is given up would have scored worse than the winner, so the winner and
// its score are those of scoring every candidate to the end.
#include "korvex/tooling/picture_lag/reprojection.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <vector>

#include "lanes.hpp"

namespace korvex_tooling::picture_lag {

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

bool grid_is_whole(const LumaGrid& grid) {
  return grid.columns > 0 && grid.rows > 0 && grid.values.size() == std::size_t{grid.columns} * grid.rows;
}

// The reference grid laid out for bilinear sampling: for each cell (u, v)
// the pair (cell (u, v), cell (u, v + 1)), with one more column than the grid
// and the last row and column repeated where a neighbour would lie outside.
// The four cells around a sample that lands at (u0, v0) are then the four
// floats at 2 (v0 (columns + 1) + u0): one load in place of four lookups
// scattered over two rows, and no clamping per sample. Repeating the last row
// and column gives the very values that clamping the neighbour would.
struct SamplingGrid {
  std::vector<float> pairs;
  std::uint32_t columns = 0;
  std::uint32_t rows = 0;

  explicit SamplingGrid(const LumaGrid& grid) : columns(grid.columns), rows(grid.rows) {
    const std::size_t stride = std::size_t{columns} + 1;
    pairs.resize(2 * stride * rows);
    for (std::uint32_t v = 0; v < rows; ++v) {
      const float* top = grid.values.data() + std::size_t{v} * columns;
      const float* bottom = v + 1 < rows ? top + columns : top;
      float* out = pairs.data() + 2 * stride * v;
      for (std::uint32_t u = 0; u < columns; ++u) {
        out[2 * u] = top[u];
        out[2 * u + 1] = bottom[u];
      }
      out[2 * std::size_t{columns}] = top[columns - 1];
      out[2 * std::size_t{columns} + 1] = bottom[columns - 1];
    }
  }
};

// Sums of the pairs (current value c, reference value r), kept in four
// lanes that take every fourth pair of a row, so that the additions of one
// lane need not wait for those of the others.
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

// One minus the correlation of the pairs; none when fewer than `least` were
// summed or either side hardly varies.
std::optional<float> correlation_score(const Pairs& pairs, double least) {
  const auto count = static_cast<double>(pairs.count);
  if (count < least) return std::nullopt;
  const double mean_c = Pairs::total(pairs.c) / count, mean_r = Pairs::total(pairs.r) / count;
  const double variance_c = Pairs::total(pairs.cc) / count - mean_c * mean_c;
  const double variance_r = Pairs::total(pairs.rr) / count - mean_r * mean_r;
  if (!(variance_c >= LEAST_VARIANCE && variance_r >= LEAST_VARIANCE)) return std::nullopt;
  const double covariance = Pairs::total(pairs.cr) / count - mean_c * mean_r;
  return static_cast<float>(1.0 - covariance / std::sqrt(variance_c * variance_r));
}

// The fewest pairs that a score needs: max(16, a quarter of the cells).
double least_pairs(const LumaGrid& current) {
  return std::max<double>(16.0, static_cast<double>((std::size_t{current.columns} * current.rows) / 4));
}

// One candidate camera: what each of its cells needs, and its sums so far.
struct Candidate {
  // d's components along F's axes: a x + b (L y) - c for each axis; the
  // offset between the cameras along F's axes.
  Axis along_x{}, along_y{}, along_z{}, moved{};
  float L = 0;
  // U = (1 - (X_F . p) / q / (a R)) x 0.5 mr - 0.5 and V = (1 - (Y_F . p) / (-q) / R) x 0.5 nr - 0.5,
  // with the constant parts taken out: one division per cell.
  float centre_u = 0, centre_v = 0, scale_u = 0, scale_v = 0, max_u = 0, max_v = 0;
  float aspect = 0;
  Pairs pairs;
  std::uint32_t next_row = 0;

  Candidate(const SamplingGrid& reference, const HistoryCamera& reference_camera, const HistoryCamera& candidate,
            float aspect) {
    const std::uint32_t mr = reference.columns, nr = reference.rows;
    L = std::tan(candidate.fov_degrees * DEGREES_TO_RADIANS * 0.5f);
    const float R = std::tan(reference_camera.fov_degrees * DEGREES_TO_RADIANS * 0.5f);
    const Axis xc = column(candidate.world, 0), yc = column(candidate.world, 1), zc = column(candidate.world, 2);
    const Axis xf = column(reference_camera.world, 0), yf = column(reference_camera.world, 1),
               zf = column(reference_camera.world, 2);
    const Axis pc = column(candidate.world, 3), pf = column(reference_camera.world, 3);
    const Axis offset{pc.x - pf.x, pc.y - pf.y, pc.z - pf.z};
    along_x = {dot(xf, xc), dot(xf, yc), dot(xf, zc)};
    along_y = {dot(yf, xc), dot(yf, yc), dot(yf, zc)};
    along_z = {dot(zf, xc), dot(zf, yc), dot(zf, zc)};
    moved = {dot(xf, offset), dot(yf, offset), dot(zf, offset)};
    max_u = static_cast<float>(mr - 1), max_v = static_cast<float>(nr - 1);
    centre_u = 0.5f * static_cast<float>(mr) - 0.5f, centre_v = 0.5f * static_cast<float>(nr) - 0.5f;
    scale_u = 0.5f * static_cast<float>(mr) / (aspect * R), scale_v = 0.5f * static_cast<float>(nr) / R;
    this->aspect = aspect;
  }
};

// The reference sampled bilinearly where each cell of a row lands: the pairs
// (current value, reference value) of the cells that land, side by side in
// `out_c` and `out_r` in the row's order; gives their number. Every cell is
// sampled (a cell that lands nowhere at cell 0) and only those that land are
// kept, so that the loop has no branch.
std::size_t sample_row(const SamplingGrid& reference, const float* values, std::uint32_t m, const std::uint32_t* lands,
                       const std::int64_t* u0s, const std::int64_t* v0s, const float* fus, const float* fvs,
                       float* out_c, float* out_r) {
  const float* pairs = reference.pairs.data();
  const std::size_t stride = std::size_t{reference.columns} + 1;
  std::size_t landed = 0;
  for (std::uint32_t j = 0; j < m; ++j) {
    const float* around = pairs + 2 * (static_cast<std::size_t>(v0s[j]) * stride + static_cast<std::size_t>(u0s[j]));
    const float fu = fus[j], fv = fvs[j];
    const float upper = around[0] + (around[2] - around[0]) * fu;
    const float lower = around[1] + (around[3] - around[1]) * fu;
    out_c[landed] = values[j];
    out_r[landed] = upper + (lower - upper) * fv;
    landed += lands[j];
  }
  return landed;
}

// The row's buffers when cells are taken four at a time (see add_rows_as):
// each holds a multiple of four cells, the last ones past the row's end
// landing nowhere.
struct RowInFours {
  std::vector<float> zs, values, fus, fvs;
  // The sample's top left cell as its place among the reference's cells
  // (v0 (columns + 1) + u0, see SamplingGrid).
  std::vector<std::int32_t> places;
  // Which of each four cells land, a bit for each.
  std::vector<std::uint8_t> lands;

  explicit RowInFours(std::uint32_t m)
      : zs(padded(m)), values(padded(m)), fus(padded(m)), fvs(padded(m)), places(padded(m)), lands(padded(m) / 4) {}
  static std::size_t padded(std::uint32_t m) { return (std::size_t{m} + 3) / 4 * 4; }
};

// Where each cell of a row lands in the reference, four cells at a time, for
// a reference of few enough cells (see small_reference): the cell at the sample's
// top left (cell 0 for a cell that lands nowhere) and the weights of its
// neighbours into `row`. Each lane's arithmetic is the one of a single cell
// in add_rows_as, operation for operation, so that the results are the same
// to the bit. `along_xs` holds the products along_x.x x, along_y.x x and
// along_z.x x of the row's cells, one after the other, and `zs` their depths,
// each padded to a multiple of four cells.
void land_row(const Candidate& k, const float* along_xs, const float* zs, std::uint32_t m, float row_x, float row_y,
              float row_z, float reference_stride, RowInFours& row) {
  using namespace lanes;
  const F4 zero = splat4(0.0f), one = splat4(1.0f), far = splat4(FAR), in_front_limit = splat4(-1e-6f),
           behind = splat4(-1.0f);
  const F4 moved_x = splat4(k.moved.x), moved_y = splat4(k.moved.y), moved_z = splat4(k.moved.z);
  const F4 row_x4 = splat4(row_x), row_y4 = splat4(row_y), row_z4 = splat4(row_z);
  const F4 centre_u = splat4(k.centre_u), centre_v = splat4(k.centre_v), scale_u = splat4(k.scale_u),
           scale_v = splat4(k.scale_v), max_u = splat4(k.max_u), max_v = splat4(k.max_v);
  const F4 stride = splat4(reference_stride);
  // The row's buffers as pointers of this function's own: stores through
  // them change no pointer to them.
  const std::size_t padded = row.places.size();
  const float *const along_ys = along_xs + padded, *const along_zs = along_ys + padded;
  std::int32_t* const places = row.places.data();
  float *const fus = row.fus.data(), *const fvs = row.fvs.data();
  std::uint8_t* const lands = row.lands.data();
  const std::size_t groups = row.lands.size();
  for (std::size_t group = 0; group < groups; ++group) {
    const std::size_t j = 4 * group;
    const F4 z = load4(zs + j);
    const M4 deep = both4(less4(zero, z), less4(z, far));
    const F4 scale = select4(deep, z, one);
    const F4 px = (load4(along_xs + j) + row_x4) * scale + select4(deep, moved_x, zero);
    const F4 py = (load4(along_ys + j) + row_y4) * scale + select4(deep, moved_y, zero);
    const F4 pz = (load4(along_zs + j) + row_z4) * scale + select4(deep, moved_z, zero);
    const M4 in_front = less4(pz, in_front_limit);
    const F4 inverse = one / select4(in_front, pz, behind);
    const F4 u = centre_u - px * inverse * scale_u;
    const F4 v = centre_v + py * inverse * scale_v;
    M4 inside = both4(both4(in_front, both4(at_most4(zero, u), at_most4(u, max_u))),
                      both4(at_most4(zero, v), at_most4(v, max_v)));
    // Cells past the row's end land nowhere.
    if (j + 4 > m) {
      const F4 lane_numbers = load4(std::array<float, 4>{0.0f, 1.0f, 2.0f, 3.0f}.data());
      inside = both4(inside, less4(lane_numbers, splat4(static_cast<float>(m - j))));
    }
    const F4 uc = select4(inside, u, zero), vc = select4(inside, v, zero);
    const F4 u0 = to_float4(truncate4(uc)), v0 = to_float4(truncate4(vc));
    store4(places + j, truncate4(v0 * stride + u0));
    store4(fus + j, uc - u0);
    store4(fvs + j, vc - v0);
    lands[group] = static_cast<std::uint8_t>(bits4(inside));
  }
}

// The reference sampled bilinearly where each cell of a row lands (as
// land_row found), four cells at a time: the pairs (current value, reference
// value) of the cells that land, side by side in `out_c` and `out_r` (room
// for four more than the row's cells) in the row's order; gives their
// number. `values` holds the row's current values padded to a multiple of
// four cells.
std::size_t sample_row_in_fours(const SamplingGrid& reference, const float* values, const RowInFours& row, float* out_c,
                                float* out_r) {
  using namespace lanes;
  const float* pairs = reference.pairs.data();
  const std::int32_t* const places = row.places.data();
  const float *const fus = row.fus.data(), *const fvs = row.fvs.data();
  const std::uint8_t* const all_lands = row.lands.data();
  const std::size_t groups = row.lands.size();
  std::size_t landed = 0;
  for (std::size_t group = 0; group < groups; ++group) {
    const std::size_t j = 4 * group;
    const unsigned lands = all_lands[group];
    if (lands == 0) continue;
    // The four cells around each lane's sample, one lane's in each of
    // `around`, turned into the top left cells of the four lanes side by
    // side, their bottom left cells, top right and bottom right.
    std::array<F4, 4> around{};
    for (std::size_t lane = 0; lane < 4; ++lane)
      around[lane] = load4(pairs + 2 * static_cast<std::size_t>(places[j + lane]));
    transpose4(around[0], around[1], around[2], around[3]);
    const F4 top_left = around[0], bottom_left = around[1], top_right = around[2], bottom_right = around[3];
    const F4 fu = load4(fus + j), fv = load4(fvs + j);
    const F4 upper = top_left + (top_right - top_left) * fu;
    const F4 lower = bottom_left + (bottom_right - bottom_left) * fu;
    const F4 r = upper + (lower - upper) * fv;
    const F4 c = load4(values + j);
    if (lands == 15) {
      store4(out_c + landed, c);
      store4(out_r + landed, r);
      landed += 4;
    } else {
      std::array<float, 4> cs, rs;
      store4(cs.data(), c);
      store4(rs.data(), r);
      for (unsigned lane = 0; lane < 4; ++lane) {
        out_c[landed] = cs[lane];
        out_r[landed] = rs[lane];
        landed += (lands >> lane) & 1u;
      }
    }
  }
  return landed;
}

// The candidate's rows up to `end` added to its sums, each row in three
// passes: where every cell lands in the reference, without branches so that
// the compiler works on several cells at once; then the pairs of the cells
// that land, side by side; then their sums. IN_FOURS, for a reference small
// enough (see small_reference), takes the first two passes four cells at a
// time (land_row and sample_row_in_fours); a larger one is taken cell by
// cell, a sample's place cut to whole cells in 64-bit integers. Before each
// row, `stop` (given the sums so far and the next row) may end the summing
// there.
template <bool IN_FOURS, class Stop>
void add_rows_as(Candidate& k, const SamplingGrid& reference, const LumaGrid& current, std::span<const float> depths,
                 std::uint32_t end, Stop&& stop) {
  using Index = std::int64_t;
  const std::uint32_t m = current.columns, n = current.rows;
  // The buffers of a row are vectors of this function's own, which the
  // compiler knows overlap nothing else.
  const std::uint32_t one_by_one = IN_FOURS ? 0 : m;
  std::vector<float> xs(RowInFours::padded(m)), row_depths(m), fus(one_by_one), fvs(one_by_one), landed_c(m + 4),
      landed_r(m + 4);
  std::vector<Index> u0s(one_by_one), v0s(one_by_one);
  std::vector<std::uint32_t> lands(one_by_one);
  RowInFours in_fours(IN_FOURS ? m : 0);
  for (std::uint32_t j = 0; j < m; ++j)
    xs[j] = (2.0f * (static_cast<float>(j) + 0.5f) / static_cast<float>(m) - 1.0f) * k.L * k.aspect;
  // The x parts of d's components, the same in every row.
  const std::size_t padded = in_fours.places.size();
  std::vector<float> along_xs(3 * padded);
  for (std::size_t j = 0; j < padded; ++j) {
    along_xs[j] = k.along_x.x * xs[j];
    along_xs[padded + j] = k.along_y.x * xs[j];
    along_xs[2 * padded + j] = k.along_z.x * xs[j];
  }
  for (std::uint32_t i = k.next_row; i < end; k.next_row = ++i) {
    if (stop(k.pairs, i)) return;
    const float y = 1.0f - 2.0f * (static_cast<float>(i) + 0.5f) / static_cast<float>(n);
    const float ly = k.L * y;
    // The row's part of d's components.
    const float row_x = k.along_x.y * ly - k.along_x.z, row_y = k.along_y.y * ly - k.along_y.z,
                row_z = k.along_z.y * ly - k.along_z.z;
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
    if constexpr (IN_FOURS) {
      // A row that isn't a multiple of four cells is read from copies.
      const float* values = current.values.data() + row_start;
      if (m % 4 != 0) {
        std::copy_n(zs, m, in_fours.zs.begin());
        std::copy_n(values, m, in_fours.values.begin());
        zs = in_fours.zs.data(), values = in_fours.values.data();
      }
      land_row(k, along_xs.data(), zs, m, row_x, row_y, row_z, static_cast<float>(reference.columns + 1), in_fours);
      const std::size_t landed = sample_row_in_fours(reference, values, in_fours, landed_c.data(), landed_r.data());
      k.pairs.add(landed_c.data(), landed_r.data(), landed);
    } else {
      const Axis along_x = k.along_x, along_y = k.along_y, along_z = k.along_z, moved = k.moved;
      const float centre_u = k.centre_u, centre_v = k.centre_v, scale_u = k.scale_u, scale_v = k.scale_v,
                  max_u = k.max_u, max_v = k.max_v;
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
        const auto u0 = static_cast<Index>(uc), v0 = static_cast<Index>(vc);
        lands[j] = static_cast<std::uint32_t>(inside);
        u0s[j] = u0;
        v0s[j] = v0;
        fus[j] = uc - static_cast<float>(u0);
        fvs[j] = vc - static_cast<float>(v0);
      }
      const std::size_t landed = sample_row(reference, current.values.data() + row_start, m, lands.data(), u0s.data(),
                                            v0s.data(), fus.data(), fvs.data(), landed_c.data(), landed_r.data());
      k.pairs.add(landed_c.data(), landed_r.data(), landed);
    }
  }
}

// Samples land at most at the reference's last column and row; up to 2^24
// those and every place before them are exact floats, and 32-bit signed
// numbers hold them. Taking cells four at a time needs the same of a sample's
// place among the reference's cells, v0 (columns + 1) + u0.
bool small_reference(const SamplingGrid& reference) {
  constexpr std::uint32_t SMALL = 1u << 24;
  return reference.columns <= SMALL && reference.rows <= SMALL &&
         (std::uint64_t{reference.columns} + 1) * reference.rows <= SMALL;
}

// Rows added four cells at a time where the reference allows it.
template <class Stop>
void add_rows(Candidate& k, const SamplingGrid& reference, const LumaGrid& current, std::span<const float> depths,
              std::uint32_t end, Stop&& stop) {
  if (small_reference(reference))
    add_rows_as<true>(k, reference, current, depths, end, stop);
  else
    add_rows_as<false>(k, reference, current, depths, end, stop);
}

void add_all_rows(Candidate& k, const SamplingGrid& reference, const LumaGrid& current, std::span<const float> depths) {
  add_rows(k, reference, current, depths, current.rows, [](const Pairs&, std::uint32_t) { return false; });
}

// What the lower bound needs to know of the current grid: for each row, the
// number, the sum and the sum of squares of the values in it and every row
// below it.
struct RowsBelow {
  std::vector<double> count, sum, squares;
  explicit RowsBelow(const LumaGrid& current)
      : count(current.rows + 1, 0.0), sum(current.rows + 1, 0.0), squares(current.rows + 1, 0.0) {
    for (std::uint32_t i = current.rows; i-- > 0;) {
      double s = 0, ss = 0;
      for (std::uint32_t j = 0; j < current.columns; ++j) {
        const double c = current.values[std::size_t{i} * current.columns + j];
        s += c, ss += c * c;
      }
      count[i] = count[i + 1] + current.columns;
      sum[i] = sum[i + 1] + s;
      squares[i] = squares[i + 1] + ss;
    }
  }
};

// Giving a candidate up early is proven only for grey levels (0 to 256) and
// grids of up to 2^17 cells, where the rounding of every sum stays far below
// what the bound allows for.
constexpr double GREATEST_LEVEL = 256.0;
constexpr std::size_t MOST_CELLS_GIVEN_UP = std::size_t{1} << 17;
// How much worse than the winner a candidate's bound must be: far more than
// the rounding of a score.
constexpr double MARGIN = 1e-3;

bool levels_only(const LumaGrid& grid) {
  return std::all_of(grid.values.begin(), grid.values.end(),
                     [](float v) { return v >= 0.0f && v <= static_cast<float>(GREATEST_LEVEL); });
}

// A lower bound of the score the candidate will have once all of its rows
// are summed, from its pairs so far (set S) and the rows not yet summed.
// With L the pairs at the end (S among them), in exact numbers:
//   n_L var_L(c) (1 - corr_L^2) = min over a, b of sum_L (c - a - b r)^2 >= the same minimum over S = RSS_S,
// and n_L var_L(c) = min over mu of sum_L (c - mu)^2 is at most
//   U = sum_S (c - mean_S)^2 + sum over the cells of the remaining rows of (c - mean_S)^2,
// so corr_L <= sqrt(1 - RSS_S / U) and the score, 1 - corr_L, is at least
// 1 - sqrt(1 - RSS_S / U). Every sum is taken as off by E, more than its
// rounding can be: n^2 x 2^-53 x 256^2 for each of up to n products below
// 256^2, times 16.
double lower_bound(const Pairs& pairs, const RowsBelow& below, std::uint32_t next_row) {
  if (pairs.count < 2) return 0.0;
  const auto n = static_cast<double>(pairs.count);
  constexpr double LEVEL_SQUARED = GREATEST_LEVEL * GREATEST_LEVEL;
  const double E = 16.0 * n * n * std::numeric_limits<double>::epsilon() * LEVEL_SQUARED;
  // The same for the sums of the remaining rows, taken over all the cells.
  const double E_rest = 16.0 * below.count[0] * below.count[0] * std::numeric_limits<double>::epsilon() * LEVEL_SQUARED;
  const double sc = Pairs::total(pairs.c), sr = Pairs::total(pairs.r);
  const double ssc = Pairs::total(pairs.cc) - sc * sc / n;  // n var(c) over S
  const double ssr = Pairs::total(pairs.rr) - sr * sr / n;
  const double scr = Pairs::total(pairs.cr) - sc * sr / n;
  const double ssr_low = ssr - E;
  if (!(ssr_low > 0.0)) return 0.0;
  const double spread = std::abs(scr) + E;
  // Less E once more for the rounding of this very line.
  const double rss = (ssc - E) - spread * spread / ssr_low - E;
  if (!(rss > 0.0)) return 0.0;
  const double mean = sc / n;
  const double rest = below.squares[next_row] - 2.0 * mean * below.sum[next_row] + mean * mean * below.count[next_row];
  const double upper = (ssc + E) + (std::max(rest, 0.0) + E_rest) + E;
  if (!(upper > 0.0)) return 0.0;
  const double ratio = std::min(rss / upper, 1.0);
  return 1.0 - std::sqrt(1.0 - ratio);
}

// Every candidate summed to the end in the history's order.
CameraMatch best_of_all(const SamplingGrid& reference, const HistoryCamera& reference_camera,
                        std::span<const HistoryCamera> history, const LumaGrid& current, std::span<const float> depths,
                        float aspect) {
  CameraMatch best;
  const double least = least_pairs(current);
  for (const HistoryCamera& camera : history) {
    Candidate k(reference, reference_camera, camera, aspect);
    add_all_rows(k, reference, current, depths);
    const auto scored = correlation_score(k.pairs, least);
    if (!scored) continue;
    if (!best.found || *scored <= best.score) best = CameraMatch{true, camera.camera_id, *scored};
  }
  return best;
}

// The candidates summed over their first sixteenth of rows (enough to tell
// the ones that fit from those that don't, little enough that the work spent
// on the losers stays small); the one that fits best so far
// summed to the end first, and each of the others only until it can't win.
// Scores here are finite numbers, so the winner is the smallest score and,
// of equal ones, the newest camera's: the same as in history order.
CameraMatch best_giving_up(const SamplingGrid& reference, const HistoryCamera& reference_camera,
                           std::span<const HistoryCamera> history, const LumaGrid& current,
                           std::span<const float> depths, float aspect) {
  const RowsBelow below(current);
  const double least = least_pairs(current);
  const std::uint32_t n = current.rows;
  const std::uint32_t first_rows = std::max<std::uint32_t>(n / 16, 1);
  std::vector<Candidate> candidates;
  candidates.reserve(history.size());
  std::vector<double> so_far;
  for (const HistoryCamera& camera : history) {
    Candidate& k = candidates.emplace_back(reference, reference_camera, camera, aspect);
    add_rows(k, reference, current, depths, first_rows, [](const Pairs&, std::uint32_t) { return false; });
    const auto partial = correlation_score(k.pairs, 16.0);
    so_far.push_back(partial ? *partial : std::numeric_limits<double>::infinity());
  }
  // The best fits so far first, of equal ones the newest.
  std::vector<std::size_t> order(history.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return so_far[a] < so_far[b] || (so_far[a] == so_far[b] && a > b);
  });
  bool found = false;
  std::size_t winner = 0;
  float winning = 0.0f;
  for (const std::size_t index : order) {
    Candidate& k = candidates[index];
    add_rows(k, reference, current, depths, n, [&](const Pairs& pairs, std::uint32_t next_row) {
      return found && lower_bound(pairs, below, next_row) > static_cast<double>(winning) + MARGIN;
    });
    const bool given_up = k.next_row < n;
    if (given_up) continue;
    const auto scored = correlation_score(k.pairs, least);
    if (!scored) continue;
    if (!found || *scored < winning || (*scored == winning && index > winner)) {
      found = true;
      winner = index;
      winning = *scored;
    }
  }
  if (!found) return {};
  return CameraMatch{true, history[winner].camera_id, winning};
}

}  // namespace

std::optional<float> reprojection_score(const LumaGrid& reference, const HistoryCamera& reference_camera,
                                        const LumaGrid& current, std::span<const float> depths,
                                        const HistoryCamera& candidate, float aspect) {
  if (!grid_is_whole(reference) || !grid_is_whole(current)) return std::nullopt;
  const SamplingGrid sampling(reference);
  Candidate k(sampling, reference_camera, candidate, aspect);
  add_all_rows(k, sampling, current, depths);
  return correlation_score(k.pairs, least_pairs(current));
}

CameraMatch best_camera_by_reprojection(const LumaGrid& reference, const HistoryCamera& reference_camera,
                                        std::span<const HistoryCamera> history, const LumaGrid& current,
                                        std::span<const float> depths, float aspect) {
  if (!grid_is_whole(reference) || !grid_is_whole(current)) return {};
  const SamplingGrid sampling(reference);
  if (history.size() > 1 && current.values.size() <= MOST_CELLS_GIVEN_UP && levels_only(current) &&
      levels_only(reference))
    return best_giving_up(sampling, reference_camera, history, current, depths, aspect);
  return best_of_all(sampling, reference_camera, history, current, depths, aspect);
}

}  // namespace korvex_tooling::picture_lag
