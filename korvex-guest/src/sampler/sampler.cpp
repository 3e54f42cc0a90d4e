// The sampler's column choice and height field. Column numbers are floor(v /
// 16) saturated into 32 bits, so a centre far out (or not a number) still
// gives a bounded scan; the scan and the cut into chunks count in 64 bits, so
// a column or chunk at the edge of the 32-bit range still ends its loop. A centre that isn't finite gives no ray. A
// reported height is kept inside its ray's span: a hit above the top or below
// the bottom is moved onto that end, and only finite heights count as hits.
#include "korvex/guest/sampler.hpp"

#include <algorithm>
#include <cmath>
#include <map>

#include "korvex/base/saturate.hpp"
#include "korvex/protocol/chunks.hpp"

namespace korvex_guest {

namespace kp = korvex_protocol;

namespace {

// Builds collision chunks out of downward height samples, one 16-unit column at a time. next_ray
// picks the nearest column not yet held and gives its grid points in turn; the caller traces each
// ray and hands the outcome to record_sample. The last sample of a column makes finish_column cut
// the height field into chunk records, put them in queue_ and note their y numbers in held_. Those
// numbers let next_ray queue empty records once the centre has moved far enough away.
std::int32_t column_of(float v) {
  return korvex_base::saturating_i32(std::floor(static_cast<double>(v) / CollisionSampler::CHUNK));
}

// Horizontal distance from a point to the column's square, 0 inside it. For column (0, 0) the
// point (20, 19) is 4 past one side and 3 past the other, so 5 away.
double column_distance(std::int64_t cx, std::int64_t cz, double px, double pz) {
  const double x0 = double(cx) * 16.0, z0 = double(cz) * 16.0;
  const double dx = std::max({px - (x0 + 16.0), x0 - px, 0.0});
  const double dz = std::max({pz - (z0 + 16.0), z0 - pz, 0.0});
  return std::hypot(dx, dz);
}

}  // namespace

void CollisionSampler::reset() {
  queue_.clear();
  current_.reset();
  samples_.clear();
  // Held columns are forgotten without queueing empty records for them.
  held_.clear();
  traces_ = 0;
  columns_sampled_ = 0;
}

std::optional<SamplerRay> CollisionSampler::next_ray(kp::Vec3 centre) {
  if (current_) {
    // The number of samples so far is the position in the grid: GRID + 2 samples mean row 1 in z,
    // step 2 in x. Asking again without recording gives the same ray.
    const auto n = static_cast<std::int64_t>(samples_.size());
    return SamplerRay{float(double(current_->key.first) * 16.0 + double(n % GRID) * SPACING),
                      float(double(current_->key.second) * 16.0 + double(n / GRID) * SPACING), current_->top,
                      current_->bottom};
  }
  // Stands after the column in progress, so a bad centre doesn't interrupt one already begun, and
  // before the release loop, which an infinite centre would make drop the held columns.
  if (!std::isfinite(centre.x) || !std::isfinite(centre.y) || !std::isfinite(centre.z)) return std::nullopt;
  for (auto it = held_.begin(); it != held_.end();) {
    if (column_distance(it->first.first, it->first.second, centre.x, centre.z) > RELEASE_DISTANCE) {
      // An empty record for each y the column had filled clears those chunks.
      for (std::int32_t y : it->second) queue_.push_back(ChunkRecord{it->first.first, y, it->first.second, {}});
      it = held_.erase(it);
    } else {
      ++it;
    }
  }
  const std::int64_t x_from = column_of(centre.x - PICK_RADIUS), x_to = column_of(centre.x + PICK_RADIUS);
  const std::int64_t z_from = column_of(centre.z - PICK_RADIUS), z_to = column_of(centre.z + PICK_RADIUS);
  std::optional<Key> best;
  double best_distance = 0;
  for (std::int64_t cx = x_from; cx <= x_to; ++cx) {
    for (std::int64_t cz = z_from; cz <= z_to; ++cz) {
      const double distance = column_distance(cx, cz, centre.x, centre.z);
      if (distance > PICK_RADIUS) continue;
      const Key key{std::int32_t(cx), std::int32_t(cz)};
      // Columns that gave no triangles are held too, so they aren't traced again until released.
      if (held_.contains(key)) continue;
      // On a tie the first column found stays, the one with the lower x and then the lower z.
      if (!best || distance < best_distance) {
        best = key;
        best_distance = distance;
      }
    }
  }
  if (!best) return std::nullopt;
  // The span is fixed here for the whole column, even if the centre moves between its rays.
  current_ = Column{*best, centre.y + RAY_SPAN, centre.y - RAY_SPAN};
  samples_.clear();
  return SamplerRay{float(double(best->first) * 16.0), float(double(best->second) * 16.0), current_->top,
                    current_->bottom};
}

// Misses must be recorded too, since the sample count decides which grid point comes next.
void CollisionSampler::record_sample(bool hit, float height) {
  if (!current_) return;
  float stored = std::nanf("");
  if (hit && std::isfinite(height)) {
    stored = height;
    if (stored > current_->top) stored = current_->top;
    if (stored < current_->bottom) stored = current_->bottom;
  }
  samples_.push_back(stored);
  ++traces_;
  if (samples_.size() == std::size_t(SAMPLES)) finish_column();
}

// Needs GRID * GRID samples in the order next_ray gives them, rows along z. The records come out
// with y rising, from the ordered map.
std::vector<ChunkRecord> CollisionSampler::column_chunks(std::int32_t column_x, std::int32_t column_z,
                                                         const std::vector<float>& samples) {
  auto h = [&](int r, int c) { return samples[std::size_t(r) * GRID + c]; };
  const double x0 = double(column_x) * 16.0, z0 = double(column_z) * 16.0;
  auto point = [&](int r, int c) { return kp::Vec3{float(x0 + 0.5 * c), h(r, c), float(z0 + 0.5 * r)}; };
  auto usable = [](float v) { return std::isfinite(v); };
  std::map<std::int64_t, std::vector<kp::Triangle>> chunks;
  std::vector<kp::Triangle> clipped;
  auto cut = [&](const kp::Triangle& t) {
    const float lo = std::min({t.a.y, t.b.y, t.c.y}), hi = std::max({t.a.y, t.b.y, t.c.y});
    // A triangle from height 14 to 35 is cut against chunks 0, 1 and 2.
    const std::int64_t from = column_of(lo), to = column_of(hi);
    for (std::int64_t y = from; y <= to; ++y) {
      const kp::Vec3 min{float(x0), float(double(y) * 16.0), float(z0)};
      const kp::Vec3 max{float(x0 + 16.0), float(double(y) * 16.0 + 16.0), float(z0 + 16.0)};
      clipped.clear();
      kp::clip_triangle_to_box(t, min, max, clipped);
      auto& list = chunks[y];
      list.insert(list.end(), clipped.begin(), clipped.end());
    }
  };
  for (int r = 0; r < GRID - 1; ++r) {
    for (int c = 0; c < GRID - 1; ++c) {
      // Each cell is two upward-facing triangles sharing a diagonal. A miss at an outer corner
      // costs one of them; a miss on the diagonal costs both.
      if (usable(h(r, c)) && usable(h(r + 1, c)) && usable(h(r, c + 1)))
        cut(kp::Triangle{point(r, c), point(r + 1, c), point(r, c + 1)});
      if (usable(h(r, c + 1)) && usable(h(r + 1, c)) && usable(h(r + 1, c + 1)))
        cut(kp::Triangle{point(r, c + 1), point(r + 1, c), point(r + 1, c + 1)});
    }
  }
  std::vector<ChunkRecord> records;
  for (auto& [y, triangles] : chunks)
    if (!triangles.empty()) records.push_back(ChunkRecord{column_x, std::int32_t(y), column_z, std::move(triangles)});
  return records;
}

void CollisionSampler::finish_column() {
  // Copied first, because the reset destroys the column it belongs to.
  const Key key = current_->key;
  current_.reset();
  auto records = column_chunks(key.first, key.second, samples_);
  samples_.clear();
  std::vector<std::int32_t> ys;
  for (auto& record : records) {
    ys.push_back(record.chunk_y);
    queue_.push_back(std::move(record));
  }
  held_[key] = std::move(ys);
  ++columns_sampled_;
}

}  // namespace korvex_guest
