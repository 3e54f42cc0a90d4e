// The chunk geometry of the wire: how collision is cut into cubic chunks of
// CHUNK_SIZE units. A guest cuts its triangles and boxes with these functions
// before it sends them; the host cuts its own scene and re-cuts what a guest
// sent with the same ones, so both sides put a triangle into the same chunks
// as the same pieces.
//
//   std::vector<Triangle> pieces;
//   cut_triangle(t, [&](const ChunkKey& key, std::span<const Triangle> in_chunk) { ... });
//   clip_triangle_to_chunk(t, key, pieces);   // one chunk only
//
// A chunk (x, y, z) is the box min = (x, y, z) · 16, max = min + 16, computed in
// single precision. A point lies in the chunk floor(coordinate · 1/16) on each
// axis, saturating to the i32 range (NaN gives 0). A triangle goes to every
// chunk its bounding box touches, clipped to that chunk's box.
//
// Clipping works in double precision. Each plane of the box is widened by a
// tolerance of max(|plane|, 1) · 1e-6, every point of a piece is held to the
// widened box (after rounding to single precision too), and only pieces with
// area are kept, so no chunk gets a triangle without area (a triangle that
// lies wholly inside is kept whole when it has area). A piece clipped to its
// chunk again comes back unchanged, so the host re-clipping a guest's chunk
// keeps what the guest cut. A triangle with a non-finite coordinate gives
// nothing. All of it takes untrusted input: nothing here loops over more than
// the caps allow.
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "korvex/protocol/world.hpp"

namespace korvex_protocol {

// A triangle whose bounding box touches more chunks than this is refused
// whole: a corner at 1e9 must not make one triangle walk billions of chunks.
inline constexpr std::uint64_t MAX_CHUNKS_PER_TRIANGLE = 4096;

// The relative clipping tolerance: a plane at p is widened by max(|p|, 1) times this.
inline constexpr double CLIP_TOLERANCE = 1e-6;

// A triangle has area when the squared length of its edges' cross product, in
// double precision, is above this.
inline constexpr double MIN_SQUARED_CROSS = 1e-18;

struct ChunkKey {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t z = 0;
  friend auto operator<=>(const ChunkKey&, const ChunkKey&) = default;
};

struct ChunkBounds {
  Vec3 min;
  Vec3 max;
};

// An inclusive range of chunk keys.
struct ChunkRange {
  ChunkKey lo;
  ChunkKey hi;
  // The keys in the range (each axis hi − lo + 1, multiplied), saturating.
  std::uint64_t count() const noexcept;
};

// floor(v · 1/16) in single precision as i32, saturating; NaN gives 0.
std::int32_t chunk_coordinate(float v) noexcept;

// The chunk holding a point, coordinate by coordinate.
ChunkKey chunk_of_point(Vec3 point) noexcept;

// The box of a chunk: min = key · 16, max = min + 16 on each axis (single precision).
ChunkBounds chunk_bounds(ChunkKey key) noexcept;

// The chunks the triangle's bounding box touches; none when a coordinate is not finite.
std::optional<ChunkRange> chunk_range(const Triangle& triangle) noexcept;

// True when the cross product of the edges has a squared length above MIN_SQUARED_CROSS.
bool triangle_has_area(const Triangle& triangle) noexcept;

// The tolerance around a clipping plane at `plane`: max(|plane|, 1) · CLIP_TOLERANCE.
double clip_tolerance(double plane) noexcept;

// The parts of a triangle inside the box (min, max), fanned into triangles with
// area and appended to `out`. Returns how many were appended.
std::size_t clip_triangle_to_box(const Triangle& triangle, Vec3 min, Vec3 max, std::vector<Triangle>& out);
// The same, as a new list.
std::vector<Triangle> clip_triangle_to_box(const Triangle& triangle, Vec3 min, Vec3 max);

// The parts of a triangle inside a chunk's box, appended to `out`. Returns how many.
std::size_t clip_triangle_to_chunk(const Triangle& triangle, ChunkKey key, std::vector<Triangle>& out);

enum class TriangleCut : std::uint8_t {
  cut,              // every chunk it touches was visited (possibly none got a piece)
  not_finite,       // a coordinate is NaN or infinite: nothing visited
  too_many_chunks,  // its bounding box touches more than MAX_CHUNKS_PER_TRIANGLE chunks: nothing visited
};

// Receives the pieces of one triangle in one chunk (never none).
using ChunkVisit = std::function<void(const ChunkKey& key, std::span<const Triangle> pieces)>;

// Cuts a triangle into every chunk its bounding box touches, x outermost and z
// innermost, and hands each chunk that gets pieces to `visit`.
TriangleCut cut_triangle(const Triangle& triangle, const ChunkVisit& visit);

inline constexpr std::array<Vec3, 3> UNIT_AXES{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};

// The 12 triangles of a box's surface, two per face, each wound outward. The
// box has corners centre ± half.x · axes[0] ± half.y · axes[1] ± half.z · axes[2];
// corner i takes + on axis k when bit k of i is set. Faces come in the order
// +axis 0, −axis 0, +axis 1, −axis 1, +axis 2, −axis 2.
std::array<Triangle, 12> box_triangles(const Vec3& centre, const Vec3& half,
                                       const std::array<Vec3, 3>& axes = UNIT_AXES) noexcept;

}  // namespace korvex_protocol
