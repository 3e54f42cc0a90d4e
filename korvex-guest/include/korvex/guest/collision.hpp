// Collision as the guest sends it: triangles cut into 16-unit chunks.
//
// A chunk (cx, cy, cz) is the cube [16cx, 16cx + 16] x [16cy, ...] x [16cz, ...].
// A triangle goes to every chunk its bounding box touches, clipped to that
// chunk's box; a box becomes its twelve surface triangles first.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "korvex/protocol/world.hpp"

namespace korvex_guest::collision {

using korvex_protocol::Triangle;
using korvex_protocol::Vec3;

using ChunkKey = std::array<std::int32_t, 3>;

// A triangle whose bounding box covers more chunks than this is refused: a
// game that reports a corner at 1e9 must not make one call walk billions of chunks.
inline constexpr std::uint64_t kMaxChunksPerTriangle = 4096;
// The most chunks one collision report fills; triangles that would reach new
// chunks beyond it are refused.
inline constexpr std::size_t kMaxChunksPerReport = 16384;

struct ChunkRange {
  ChunkKey lo;
  ChunkKey hi;  // inclusive
  // The number of chunks in the range (each axis hi - lo + 1, multiplied), saturating.
  std::uint64_t count() const noexcept;
};

// floor(v / 16) as i32, saturating beyond the i32 range.
std::int32_t chunk_coordinate(float v) noexcept;

// The chunks the triangle's bounding box touches; none when a value is not finite.
std::optional<ChunkRange> chunk_range(const Triangle& t) noexcept;

// The triangle clipped to chunk `key`'s box, fanned back into triangles
// (appended to `out`). Points on the boundary count as inside.
void clip_to_chunk(const Triangle& t, const ChunkKey& key, std::vector<Triangle>& out);

// The twelve triangles of the box with centre c and half extents e, face by
// face: +x, -x, +y, -y, +z, -z, each quad (a, b, c, d) as (a, b, c), (a, c, d).
std::array<Triangle, 12> axis_box_triangles(const Vec3& c, const Vec3& e) noexcept;

}  // namespace korvex_guest::collision
