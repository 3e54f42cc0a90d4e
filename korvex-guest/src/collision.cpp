// Chunk ranges, clipping to a chunk's box and the triangles of a box.
#include "korvex/guest/collision.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvex_guest::collision {

namespace {

// Finds the chunks a triangle may reach, cuts a triangle down to the part inside one chunk, and
// turns a box into surface triangles. chunk_range maps a triangle's bounding box to integer chunk
// bounds through chunk_coordinate, and count tells how many chunks such a range spans.
// clip_to_chunk then takes one chunk key and runs the triangle through clip_plane for the planes
// of that chunk. Nothing is kept between calls; results go to the return value or are appended to
// the caller's vector.
float axis(const Vec3& v, int a) noexcept { return a == 0 ? v.x : a == 1 ? v.y : v.z; }

bool finite(const Vec3& v) noexcept { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Keeps the part of `poly` on the inner side of the plane `coordinate = plane`
// on axis `a` (keep_above: points with coordinate >= plane).
void clip_plane(std::vector<Vec3>& poly, int a, float plane, bool keep_above, std::vector<Vec3>& scratch) {
  scratch.clear();
  const std::size_t n = poly.size();
  auto inside = [&](const Vec3& p) { return keep_above ? axis(p, a) >= plane : axis(p, a) <= plane; };
  for (std::size_t i = 0; i < n; ++i) {
    const Vec3& current = poly[i];
    const Vec3& next = poly[(i + 1) % n];
    const bool in_current = inside(current);
    const bool in_next = inside(next);
    if (in_current) scratch.push_back(current);
    if (in_current != in_next) {
      // The ends lie on different sides of the plane, so their coordinates differ and the divisor
      // is not zero. From 10 to 20 with the plane at 16, t is 0.6.
      const float t = (plane - axis(current, a)) / (axis(next, a) - axis(current, a));
      scratch.push_back(Vec3{current.x + t * (next.x - current.x), current.y + t * (next.y - current.y),
                             current.z + t * (next.z - current.z)});
    }
  }
  poly.swap(scratch);
}

}  // namespace

std::uint64_t ChunkRange::count() const noexcept {
  std::uint64_t total = 1;
  for (int a = 0; a < 3; ++a) {
    const std::uint64_t span = static_cast<std::uint64_t>(std::int64_t{hi[a]} - std::int64_t{lo[a]} + 1);
    // Two axes that each span the full int32 range would give 2^64, one more than a uint64 holds,
    // so the product stops at the maximum instead of wrapping. The zero test keeps the division
    // defined.
    if (span != 0 && total > std::numeric_limits<std::uint64_t>::max() / span) {
      return std::numeric_limits<std::uint64_t>::max();
    }
    total *= span;
  }
  return total;
}

std::int32_t chunk_coordinate(float v) noexcept {
  // Floor, not truncation, keeps negative coordinates in the right chunk: with 16-unit chunks,
  // -0.5 gives -1. Double holds the int32 limits exactly, which float does not.
  const double c = std::floor(static_cast<double>(v) / static_cast<double>(korvex_protocol::kChunkSize));
  // The negated comparison also catches NaN, whose cast to an integer would be undefined.
  if (!(c >= static_cast<double>(std::numeric_limits<std::int32_t>::min()))) return std::numeric_limits<std::int32_t>::min();
  if (c > static_cast<double>(std::numeric_limits<std::int32_t>::max())) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(c);
}

std::optional<ChunkRange> chunk_range(const Triangle& t) noexcept {
  // chunk_coordinate would clamp a NaN or infinite corner to a chunk number that means nothing, so
  // such a triangle gets no range.
  if (!finite(t.a) || !finite(t.b) || !finite(t.c)) return std::nullopt;
  ChunkRange range{};
  for (int a = 0; a < 3; ++a) {
    const float lo = std::min({axis(t.a, a), axis(t.b, a), axis(t.c, a)});
    const float hi = std::max({axis(t.a, a), axis(t.b, a), axis(t.c, a)});
    range.lo[a] = chunk_coordinate(lo);
    range.hi[a] = chunk_coordinate(hi);
  }
  return range;
}

void clip_to_chunk(const Triangle& t, const ChunkKey& key, std::vector<Triangle>& out) {
  std::vector<Vec3> poly{t.a, t.b, t.c};
  std::vector<Vec3> scratch;
  // A convex polygon gains at most one corner per plane, so 3 corners and 6 planes need at most 9.
  poly.reserve(9);
  scratch.reserve(9);
  for (int a = 0; a < 3 && !poly.empty(); ++a) {
    const float lo = static_cast<float>(key[a]) * korvex_protocol::kChunkSize;
    clip_plane(poly, a, lo, true, scratch);
    if (poly.empty()) break;
    clip_plane(poly, a, lo + korvex_protocol::kChunkSize, false, scratch);
  }
  // The clipped polygon is still convex, so a fan from its first corner covers it; fewer than
  // three corners add nothing.
  for (std::size_t k = 1; k + 1 < poly.size(); ++k) out.push_back(Triangle{poly[0], poly[k], poly[k + 1]});
}

// With positive half extents e, the corners of each face run so that (b - a) x (c - a) points out
// of the box.
std::array<Triangle, 12> axis_box_triangles(const Vec3& c, const Vec3& e) noexcept {
  // A corner by its three signs.
  auto p = [&](int sx, int sy, int sz) { return Vec3{c.x + sx * e.x, c.y + sy * e.y, c.z + sz * e.z}; };
  const Vec3 quads[6][4] = {
      {p(+1, -1, -1), p(+1, +1, -1), p(+1, +1, +1), p(+1, -1, +1)},  // +x
      {p(-1, -1, +1), p(-1, +1, +1), p(-1, +1, -1), p(-1, -1, -1)},  // -x
      {p(-1, +1, -1), p(-1, +1, +1), p(+1, +1, +1), p(+1, +1, -1)},  // +y
      {p(-1, -1, +1), p(-1, -1, -1), p(+1, -1, -1), p(+1, -1, +1)},  // -y
      {p(-1, -1, +1), p(+1, -1, +1), p(+1, +1, +1), p(-1, +1, +1)},  // +z
      {p(+1, -1, -1), p(-1, -1, -1), p(-1, +1, -1), p(+1, +1, -1)},  // -z
  };
  std::array<Triangle, 12> out{};
  for (int f = 0; f < 6; ++f) {
    out[2 * f] = Triangle{quads[f][0], quads[f][1], quads[f][2]};
    out[2 * f + 1] = Triangle{quads[f][0], quads[f][2], quads[f][3]};
  }
  return out;
}

}  // namespace korvex_guest::collision
