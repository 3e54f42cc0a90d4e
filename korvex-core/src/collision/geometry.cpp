// The host-only side of chunk geometry: the keyed hash of chunk keys, chunk
// fingerprints, and the surface of a stored box. Keys, bounds and clipping are
// the wire's own (korvex/protocol/chunks.hpp).
#include <bit>
#include <cstring>

#include "korvex/base/keyed_hash.hpp"
#include "korvex/base/siphash.hpp"
#include "korvex/core/collision.hpp"

namespace korvex_core::collision {

static_assert(std::endian::native == std::endian::little,
              "fingerprints hash the in-memory float layout as little-endian bytes");

std::size_t ChunkKeyHash::operator()(const ChunkKey& key) const noexcept {
  const std::uint64_t xy = static_cast<std::uint32_t>(key.x) | (std::uint64_t{static_cast<std::uint32_t>(key.y)} << 32);
  return static_cast<std::size_t>(korvex_base::keyed_hash_u64x2(xy, static_cast<std::uint32_t>(key.z)));
}

std::uint64_t chunk_fingerprint(std::span<const CollisionBox> boxes, std::span<const Triangle> triangles) noexcept {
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
  return korvex_protocol::box_triangles(box.centre, box.half, box.axis);
}

}  // namespace korvex_core::collision
