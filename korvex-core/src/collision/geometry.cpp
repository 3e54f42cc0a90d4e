// Chunk keys and bounds, triangle clipping, fingerprints and box surfaces.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "korvex/base/keyed_hash.hpp"
#include "korvex/base/saturate.hpp"
#include "korvex/base/siphash.hpp"
#include "korvex/core/collision.hpp"

namespace korvex_core::collision {

static_assert(std::endian::native == std::endian::little,
              "fingerprints hash the in-memory float layout as little-endian bytes");

namespace {

struct D3 {
  double v[3];
};

bool finite(const Vec3& p) noexcept {
  return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

float axis_of(const Vec3& p, int axis) noexcept { return axis == 0 ? p.x : axis == 1 ? p.y : p.z; }

// Sutherland–Hodgman against one plane. A polygon starts with 3 points and
// each plane adds at most one, so 9 points is the most after six planes.
constexpr int kMaxPolygon = 12;

int clip_polygon(const D3* in, int count, D3* out, int axis, double plane, bool is_max) noexcept {
  const double tol = std::max(std::fabs(plane), 1.0) * 1e-6;
  auto inside = [&](const D3& p) {
    return is_max ? p.v[axis] <= plane + tol : p.v[axis] >= plane - tol;
  };
  auto intersect = [&](const D3& cur, const D3& next) {
    const double t = (plane - cur.v[axis]) / (next.v[axis] - cur.v[axis]);
    D3 point;
    for (int i = 0; i < 3; ++i) point.v[i] = cur.v[i] + t * (next.v[i] - cur.v[i]);
    point.v[axis] = plane;  // exact, where the sum above may have lost it
    return point;
  };
  int n = 0;
  for (int j = 0; j < count; ++j) {
    const D3& cur = in[j];
    const D3& next = in[(j + 1) % count];
    const bool cur_in = inside(cur);
    const bool next_in = inside(next);
    if (cur_in) {
      out[n++] = cur;
      if (!next_in) out[n++] = intersect(cur, next);
    } else if (next_in) {
      out[n++] = intersect(cur, next);
    }
  }
  return n;
}

Vec3 to_vec3(const D3& p) noexcept {
  return Vec3{static_cast<float>(p.v[0]), static_cast<float>(p.v[1]), static_cast<float>(p.v[2])};
}

}  // namespace

std::size_t ChunkKeyHash::operator()(const ChunkKey& key) const noexcept {
  const std::uint64_t xy = static_cast<std::uint32_t>(key.x) |
                           (std::uint64_t{static_cast<std::uint32_t>(key.y)} << 32);
  return static_cast<std::size_t>(korvex_base::keyed_hash_u64x2(xy, static_cast<std::uint32_t>(key.z)));
}

ChunkKey chunk_of_point(Vec3 point) noexcept {
  auto one = [](float coordinate) {
    return korvex_base::saturating_i32(std::floor(coordinate * 0.0625f));
  };
  return ChunkKey{one(point.x), one(point.y), one(point.z)};
}

Bounds chunk_bounds(ChunkKey key) noexcept {
  const Vec3 min{static_cast<float>(key.x) * kChunkSize, static_cast<float>(key.y) * kChunkSize,
                 static_cast<float>(key.z) * kChunkSize};
  return Bounds{min, Vec3{min.x + kChunkSize, min.y + kChunkSize, min.z + kChunkSize}};
}

bool triangle_has_area(const Triangle& t) noexcept {
  const double ux = double{t.b.x} - t.a.x, uy = double{t.b.y} - t.a.y, uz = double{t.b.z} - t.a.z;
  const double vx = double{t.c.x} - t.a.x, vy = double{t.c.y} - t.a.y, vz = double{t.c.z} - t.a.z;
  const double wx = uy * vz - uz * vy;
  const double wy = uz * vx - ux * vz;
  const double wz = ux * vy - uy * vx;
  return wx * wx + wy * wy + wz * wz > 1e-18;
}

std::size_t clip_triangle_to_box(const Triangle& t, Vec3 min, Vec3 max, std::vector<Triangle>& out) {
  if (!finite(t.a) || !finite(t.b) || !finite(t.c)) return 0;

  bool inside = true;
  for (int axis = 0; axis < 3; ++axis) {
    const float lo = std::min({axis_of(t.a, axis), axis_of(t.b, axis), axis_of(t.c, axis)});
    const float hi = std::max({axis_of(t.a, axis), axis_of(t.b, axis), axis_of(t.c, axis)});
    if (hi < axis_of(min, axis) || lo > axis_of(max, axis)) return 0;
    if (lo < axis_of(min, axis) || hi > axis_of(max, axis)) inside = false;
  }
  if (inside) {
    // Kept whole, but only with area: the store keeps no degenerate triangle.
    if (!triangle_has_area(t)) return 0;
    out.push_back(t);
    return 1;
  }

  D3 buffers[2][kMaxPolygon];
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
  // (1e30 − 1e30 + 16 in double precision is not 16), so a point can land far
  // outside the box. Holding each point to the box widened by the clipping
  // tolerance changes nothing for sound input and keeps every piece inside.
  for (int axis = 0; axis < 3; ++axis) {
    const double lo = axis_of(min, axis);
    const double hi = axis_of(max, axis);
    const double lo_tol = std::max(std::fabs(lo), 1.0) * 1e-6;
    const double hi_tol = std::max(std::fabs(hi), 1.0) * 1e-6;
    for (int i = 0; i < count; ++i) polygon[i].v[axis] = std::clamp(polygon[i].v[axis], lo - lo_tol, hi + hi_tol);
  }

  std::size_t appended = 0;
  for (int i = 1; i + 1 < count; ++i) {
    const Triangle piece{to_vec3(polygon[0]), to_vec3(polygon[i]), to_vec3(polygon[i + 1])};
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

std::uint64_t chunk_fingerprint(std::span<const CollisionBox> boxes,
                                std::span<const Triangle> triangles) noexcept {
  korvex_base::SipHasher13 hasher(0, 0);
  for (const CollisionBox& box : boxes) {
    unsigned char bytes[8 + sizeof(CollisionBox)] = {15};
    std::memcpy(bytes + 8, &box, sizeof(CollisionBox));
    hasher.update(bytes, sizeof bytes);
  }
  hasher.update_u8(0xB0);
  for (const Triangle& triangle : triangles) {
    unsigned char bytes[8 + sizeof(Triangle)] = {9};
    std::memcpy(bytes + 8, &triangle, sizeof(Triangle));
    hasher.update(bytes, sizeof bytes);
  }
  return hasher.finish();
}

std::array<Triangle, 12> box_triangles(const CollisionBox& box) noexcept {
  std::array<Vec3, 8> corner;
  for (int i = 0; i < 8; ++i) {
    const float s0 = (i & 1) ? 1.0f : -1.0f;
    const float s1 = (i & 2) ? 1.0f : -1.0f;
    const float s2 = (i & 4) ? 1.0f : -1.0f;
    auto along = [&](int axis) {
      return axis_of(box.centre, axis) + s0 * box.half.x * axis_of(box.axis[0], axis) +
             s1 * box.half.y * axis_of(box.axis[1], axis) + s2 * box.half.z * axis_of(box.axis[2], axis);
    };
    corner[i] = Vec3{along(0), along(1), along(2)};
  }
  static constexpr int kFaces[12][3] = {{1, 3, 7}, {1, 7, 5}, {0, 4, 6}, {0, 6, 2},
                                        {2, 6, 7}, {2, 7, 3}, {0, 1, 5}, {0, 5, 4},
                                        {4, 5, 7}, {4, 7, 6}, {0, 2, 3}, {0, 3, 1}};
  std::array<Triangle, 12> out;
  for (int i = 0; i < 12; ++i) {
    out[i] = Triangle{corner[kFaces[i][0]], corner[kFaces[i][1]], corner[kFaces[i][2]]};
  }
  return out;
}

}  // namespace korvex_core::collision
