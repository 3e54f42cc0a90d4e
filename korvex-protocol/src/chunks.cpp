// Chunk keys, bounds and ranges, triangle clipping to a chunk's box, cutting a
// triangle into every chunk it touches, and the triangles of a box's surface.
#include "korvex/protocol/chunks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "korvex/base/saturate.hpp"

namespace korvex_protocol {

namespace {

struct D3 {
  double v[3];
};

bool finite(const Vec3& p) noexcept { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

float axis_of(const Vec3& p, int axis) noexcept { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

std::int32_t key_of(const ChunkKey& key, int axis) noexcept { return axis == 0 ? key.x : axis == 1 ? key.y : key.z; }

// Sutherland–Hodgman against one plane. A polygon starts with 3 points and
// each plane adds at most one to a convex polygon, so 9 points is the most
// after six planes. Crossings snapped onto earlier planes can leave a polygon
// a hair from convex; points past the buffer are dropped rather than written.
constexpr int MAX_POLYGON = 12;

int clip_polygon(const D3* in, int count, D3* out, int axis, double plane, bool is_max) noexcept {
  const double tol = clip_tolerance(plane);
  auto inside = [&](const D3& p) { return is_max ? p.v[axis] <= plane + tol : p.v[axis] >= plane - tol; };
  auto intersect = [&](const D3& cur, const D3& next) {
    const double t = (plane - cur.v[axis]) / (next.v[axis] - cur.v[axis]);
    D3 point;
    for (int i = 0; i < 3; ++i) point.v[i] = cur.v[i] + t * (next.v[i] - cur.v[i]);
    point.v[axis] = plane;  // exact, where the sum above may have lost it
    return point;
  };
  int n = 0;
  auto push = [&](const D3& p) {
    if (n < MAX_POLYGON) out[n++] = p;
  };
  for (int j = 0; j < count; ++j) {
    const D3& cur = in[j];
    const D3& next = in[(j + 1) % count];
    const bool cur_in = inside(cur);
    const bool next_in = inside(next);
    if (cur_in) {
      push(cur);
      if (!next_in) push(intersect(cur, next));
    } else if (next_in) {
      push(intersect(cur, next));
    }
  }
  return n;
}

float& axis_ref(Vec3& p, int axis) noexcept { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

}  // namespace

std::uint64_t ChunkRange::count() const noexcept {
  std::uint64_t total = 1;
  for (int axis = 0; axis < 3; ++axis) {
    if (key_of(hi, axis) < key_of(lo, axis)) return 0;
    // A side is 1 to 2^32 keys; the product saturates instead of wrapping.
    const auto side = static_cast<std::uint64_t>(std::int64_t{key_of(hi, axis)} - std::int64_t{key_of(lo, axis)} + 1);
    if (total > std::numeric_limits<std::uint64_t>::max() / side) return std::numeric_limits<std::uint64_t>::max();
    total *= side;
  }
  return total;
}

std::int32_t chunk_coordinate(float v) noexcept { return korvex_base::saturating_i32(std::floor(v * 0.0625f)); }

ChunkKey chunk_of_point(Vec3 point) noexcept {
  return ChunkKey{chunk_coordinate(point.x), chunk_coordinate(point.y), chunk_coordinate(point.z)};
}

ChunkBounds chunk_bounds(ChunkKey key) noexcept {
  const Vec3 min{static_cast<float>(key.x) * CHUNK_SIZE, static_cast<float>(key.y) * CHUNK_SIZE,
                 static_cast<float>(key.z) * CHUNK_SIZE};
  return ChunkBounds{min, Vec3{min.x + CHUNK_SIZE, min.y + CHUNK_SIZE, min.z + CHUNK_SIZE}};
}

std::optional<ChunkRange> chunk_range(const Triangle& t) noexcept {
  if (!finite(t.a) || !finite(t.b) || !finite(t.c)) return std::nullopt;
  const Vec3 lo{std::min({t.a.x, t.b.x, t.c.x}), std::min({t.a.y, t.b.y, t.c.y}), std::min({t.a.z, t.b.z, t.c.z})};
  const Vec3 hi{std::max({t.a.x, t.b.x, t.c.x}), std::max({t.a.y, t.b.y, t.c.y}), std::max({t.a.z, t.b.z, t.c.z})};
  return ChunkRange{chunk_of_point(lo), chunk_of_point(hi)};
}

bool triangle_has_area(const Triangle& t) noexcept {
  const double ux = double{t.b.x} - t.a.x, uy = double{t.b.y} - t.a.y, uz = double{t.b.z} - t.a.z;
  const double vx = double{t.c.x} - t.a.x, vy = double{t.c.y} - t.a.y, vz = double{t.c.z} - t.a.z;
  const double wx = uy * vz - uz * vy;
  const double wy = uz * vx - ux * vz;
  const double wz = ux * vy - uy * vx;
  return wx * wx + wy * wy + wz * wz > MIN_SQUARED_CROSS;
}

double clip_tolerance(double plane) noexcept { return std::max(std::fabs(plane), 1.0) * CLIP_TOLERANCE; }

std::size_t clip_triangle_to_box(const Triangle& t, Vec3 min, Vec3 max, std::vector<Triangle>& out) {
  if (!finite(t.a) || !finite(t.b) || !finite(t.c)) return 0;

  // Wholly outside the widened box: nothing. Within the box: whole. A
  // triangle in the tolerance band just outside the box is clipped like any
  // other, so that what clipping leaves there survives being clipped again.
  bool inside = true;
  for (int axis = 0; axis < 3; ++axis) {
    const float lo = std::min({axis_of(t.a, axis), axis_of(t.b, axis), axis_of(t.c, axis)});
    const float hi = std::max({axis_of(t.a, axis), axis_of(t.b, axis), axis_of(t.c, axis)});
    const float box_lo = axis_of(min, axis);
    const float box_hi = axis_of(max, axis);
    if (hi < box_lo - clip_tolerance(box_lo) || lo > box_hi + clip_tolerance(box_hi)) return 0;
    if (lo < box_lo || hi > box_hi) inside = false;
  }
  if (inside) {
    // Kept whole, but only with area: no chunk gets a degenerate triangle.
    if (!triangle_has_area(t)) return 0;
    out.push_back(t);
    return 1;
  }

  D3 buffers[2][MAX_POLYGON];
  D3* polygon = buffers[0];
  D3* next = buffers[1];
  polygon[0] = D3{{t.a.x, t.a.y, t.a.z}};
  polygon[1] = D3{{t.b.x, t.b.y, t.b.z}};
  polygon[2] = D3{{t.c.x, t.c.y, t.c.z}};
  int count = 3;
  for (int plane = 0; plane < 6; ++plane) {
    if (count == 0) return 0;
    const int axis = plane / 2;
    const bool is_max = plane % 2 == 1;
    const double value = axis_of(is_max ? max : min, axis);
    count = clip_polygon(polygon, count, next, axis, value, is_max);
    std::swap(polygon, next);
  }

  // With huge coordinates the intersections lose every digit that matters
  // (1e30 − 1e30 + 16 in double precision is not 16), and a crossing next to a
  // point inside the tolerance band lies behind that point, so a point can land
  // outside the box. Holding each point to the box widened by the clipping
  // tolerance changes nothing for sound input and keeps every piece inside;
  // rounded to single precision, a point that the rounding carried out of the
  // widened box takes the next float inward. So a piece clipped to its own box
  // again comes back unchanged, which is what lets the host enter a guest's
  // pieces as they were sent.
  Vec3 points[MAX_POLYGON];
  for (int axis = 0; axis < 3; ++axis) {
    const double lo = axis_of(min, axis);
    const double hi = axis_of(max, axis);
    const double low = lo - clip_tolerance(lo);
    const double high = hi + clip_tolerance(hi);
    for (int i = 0; i < count; ++i) {
      float& v = axis_ref(points[i], axis);
      v = static_cast<float>(std::clamp(polygon[i].v[axis], low, high));
      if (v < low) v = std::nextafter(v, std::numeric_limits<float>::infinity());
      if (v > high) v = std::nextafter(v, -std::numeric_limits<float>::infinity());
    }
  }

  std::size_t appended = 0;
  for (int i = 1; i + 1 < count; ++i) {
    const Triangle piece{points[0], points[i], points[i + 1]};
    if (triangle_has_area(piece)) {
      out.push_back(piece);
      ++appended;
    }
  }
  return appended;
}

std::vector<Triangle> clip_triangle_to_box(const Triangle& triangle, Vec3 min, Vec3 max) {
  std::vector<Triangle> out;
  clip_triangle_to_box(triangle, min, max, out);
  return out;
}

std::size_t clip_triangle_to_chunk(const Triangle& triangle, ChunkKey key, std::vector<Triangle>& out) {
  const ChunkBounds bounds = chunk_bounds(key);
  return clip_triangle_to_box(triangle, bounds.min, bounds.max, out);
}

TriangleCut cut_triangle(const Triangle& triangle, const ChunkVisit& visit) {
  const std::optional<ChunkRange> range = chunk_range(triangle);
  if (!range) return TriangleCut::not_finite;
  if (range->count() > MAX_CHUNKS_PER_TRIANGLE) return TriangleCut::too_many_chunks;
  std::vector<Triangle> pieces;
  // 64-bit steps, so that the last key of the i32 range ends the loop.
  for (std::int64_t x = range->lo.x; x <= range->hi.x; ++x) {
    for (std::int64_t y = range->lo.y; y <= range->hi.y; ++y) {
      for (std::int64_t z = range->lo.z; z <= range->hi.z; ++z) {
        const ChunkKey key{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y), static_cast<std::int32_t>(z)};
        pieces.clear();
        if (clip_triangle_to_chunk(triangle, key, pieces) != 0) visit(key, pieces);
      }
    }
  }
  return TriangleCut::cut;
}

std::array<Triangle, 12> box_triangles(const Vec3& centre, const Vec3& half, const std::array<Vec3, 3>& axes) noexcept {
  std::array<Vec3, 8> corner;
  for (int i = 0; i < 8; ++i) {
    const float s0 = (i & 1) ? 1.0f : -1.0f;
    const float s1 = (i & 2) ? 1.0f : -1.0f;
    const float s2 = (i & 4) ? 1.0f : -1.0f;
    auto along = [&](int axis) {
      return axis_of(centre, axis) + s0 * half.x * axis_of(axes[0], axis) + s1 * half.y * axis_of(axes[1], axis) +
             s2 * half.z * axis_of(axes[2], axis);
    };
    corner[i] = Vec3{along(0), along(1), along(2)};
  }
  static constexpr int FACES[12][3] = {{1, 3, 7}, {1, 7, 5}, {0, 4, 6}, {0, 6, 2}, {2, 6, 7}, {2, 7, 3},
                                       {0, 1, 5}, {0, 5, 4}, {4, 5, 7}, {4, 7, 6}, {0, 2, 3}, {0, 3, 1}};
  std::array<Triangle, 12> out;
  for (int i = 0; i < 12; ++i) {
    out[i] = Triangle{corner[FACES[i][0]], corner[FACES[i][1]], corner[FACES[i][2]]};
  }
  return out;
}

}  // namespace korvex_protocol
