// Cuts peer-given triangles and boxes into chunks, as a guest does before it
// sends them and as the host does with its own scene. Checks what the cutter
// promises: refusals agree with the triangle's range, each chunk is visited at
// most once and in key order, inside the range, never more chunks than the
// cap, and every piece is finite, has area and lies in its chunk's box widened
// by the clipping tolerance.
//
// Input: a mode byte (even: triangles, odd: boxes), then little-endian floats,
// nine to a triangle or six to a box (centre, half sizes).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

#include "korvex/protocol/chunks.hpp"

using namespace korvex_protocol;

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

float float_at(const std::uint8_t* data, std::size_t index) {
  float value;
  std::memcpy(&value, data + index * 4, 4);
  return value;
}

bool finite(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// One float step above |v|.
double step(float v) { return std::nextafter(std::fabs(v), INFINITY) - std::fabs(v); }

// Within [lo, hi] widened by the clipping tolerance and one float step for the
// rounding of a clamped point back to single precision.
bool within(float v, float lo, float hi) {
  return v >= lo - clip_tolerance(lo) - step(lo) && v <= hi + clip_tolerance(hi) + step(hi);
}

bool key_in(const ChunkKey& key, const ChunkRange& range) {
  return key.x >= range.lo.x && key.x <= range.hi.x && key.y >= range.lo.y && key.y <= range.hi.y &&
         key.z >= range.lo.z && key.z <= range.hi.z;
}

void cut_and_check(const Triangle& t) {
  const std::optional<ChunkRange> range = chunk_range(t);
  std::optional<ChunkKey> last;
  std::uint64_t visits = 0;
  const TriangleCut outcome = cut_triangle(t, [&](const ChunkKey& key, std::span<const Triangle> pieces) {
    check(range && key_in(key, *range));
    check(!last || *last < key);
    last = key;
    ++visits;
    check(!pieces.empty());
    const ChunkBounds box = chunk_bounds(key);
    for (const Triangle& piece : pieces) {
      check(triangle_has_area(piece));
      for (const Vec3& p : {piece.a, piece.b, piece.c}) {
        check(finite(p));
        check(within(p.x, box.min.x, box.max.x) && within(p.y, box.min.y, box.max.y) &&
              within(p.z, box.min.z, box.max.z));
      }
    }
  });
  switch (outcome) {
    case TriangleCut::not_finite: check(!range && visits == 0); break;
    case TriangleCut::too_many_chunks: check(range && range->count() > MAX_CHUNKS_PER_TRIANGLE && visits == 0); break;
    case TriangleCut::cut: check(range && range->count() <= MAX_CHUNKS_PER_TRIANGLE && visits <= range->count()); break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool boxes = data[0] & 1;
  const std::uint8_t* values = data + 1;
  const std::size_t count = (size - 1) / 4;
  if (boxes) {
    for (std::size_t i = 0; i + 6 <= count && i < 6 * 8; i += 6) {
      const Vec3 centre{float_at(values, i), float_at(values, i + 1), float_at(values, i + 2)};
      const Vec3 half{float_at(values, i + 3), float_at(values, i + 4), float_at(values, i + 5)};
      for (const Triangle& t : box_triangles(centre, half)) cut_and_check(t);
    }
  } else {
    for (std::size_t i = 0; i + 9 <= count && i < 9 * 64; i += 9) {
      cut_and_check(Triangle{{float_at(values, i), float_at(values, i + 1), float_at(values, i + 2)},
                             {float_at(values, i + 3), float_at(values, i + 4), float_at(values, i + 5)},
                             {float_at(values, i + 6), float_at(values, i + 7), float_at(values, i + 8)}});
    }
  }
  return 0;
}
