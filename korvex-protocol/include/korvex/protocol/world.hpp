// The world a game shares with the host: collision chunks, entity lists, and
// meshes with their textures and lights. Each message is a fixed header record
// followed by whole elements; the element count always comes from the message
// length, and the count fields in the headers are carried as the sender wrote
// them, never checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "korvex/protocol/records.hpp"

namespace korvex_protocol {

// Edge length of a chunk that the host sends and accepts, in world units.
inline constexpr float CHUNK_SIZE = 16.0f;

struct Triangle {
  Vec3 a, b, c;
  friend bool operator==(const Triangle&, const Triangle&) = default;
};

struct CollisionChunkHeader {
  std::int32_t chunk_x = 0;
  std::int32_t chunk_y = 0;
  std::int32_t chunk_z = 0;
  std::uint32_t version = 0;         // the sender's revision of the chunk; the host sends 0
  float size = CHUNK_SIZE;           // edge length of a chunk in world units
  std::uint32_t triangle_count = 0;  // as the sender states it
  friend bool operator==(const CollisionChunkHeader&, const CollisionChunkHeader&) = default;
};

// A chunk with no triangles tells the receiver that the chunk is empty.
struct CollisionChunk : CollisionChunkHeader {
  static constexpr std::uint32_t KIND = 0x301;
  static constexpr std::size_t HEADER_SIZE = 24;
  static constexpr std::size_t ELEMENT_SIZE = 36;
  std::vector<Triangle> triangles;
  friend bool operator==(const CollisionChunk&, const CollisionChunk&) = default;
};

struct EntityInfo {
  std::uint64_t entity = 0;
  Transform transform;
  Vec3 bounds_min;
  Vec3 bounds_max;
  float health = 0;
  float max_health = 0;
  std::uint32_t team = 0;
  std::uint32_t _pad0 = 0;
  FixedText64 kind{};
  FixedText64 name{};
  friend bool operator==(const EntityInfo&, const EntityInfo&) = default;
};

// One part of an entity list; the parts of one list share its list_id.
struct EntityListHeader {
  std::uint64_t list_id = 0;
  std::uint32_t part = 0;
  std::uint32_t part_count = 0;  // 0 counts as 1
  friend bool operator==(const EntityListHeader&, const EntityListHeader&) = default;
};

struct EntityList : EntityListHeader {
  static constexpr std::uint32_t KIND = 0x302;
  static constexpr std::size_t HEADER_SIZE = 16;
  static constexpr std::size_t ELEMENT_SIZE = 216;
  std::vector<EntityInfo> entities;
  friend bool operator==(const EntityList&, const EntityList&) = default;
};

// Bytes 0 to 3 of a colour word: red, green, blue, alpha.
struct Rgba8 {
  std::uint8_t r = 0, g = 0, b = 0, a = 0;
  friend bool operator==(const Rgba8&, const Rgba8&) = default;
};

inline constexpr Rgba8 rgba_of(std::uint32_t word) {
  return {static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 8), static_cast<std::uint8_t>(word >> 16),
          static_cast<std::uint8_t>(word >> 24)};
}

inline constexpr std::uint32_t rgba_word(Rgba8 c) {
  return std::uint32_t{c.r} | std::uint32_t{c.g} << 8 | std::uint32_t{c.b} << 16 | std::uint32_t{c.a} << 24;
}

struct Texel {
  std::uint32_t rgba = 0;
  Rgba8 color() const { return rgba_of(rgba); }
  friend bool operator==(const Texel&, const Texel&) = default;
};

// A rectangle of a mesh texture; texels follow row by row.
struct MeshTextureHeader {
  std::uint32_t texture = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t region_width = 0;
  std::uint32_t region_height = 0;
  std::uint32_t _pad0 = 0;
  friend bool operator==(const MeshTextureHeader&, const MeshTextureHeader&) = default;
};

struct MeshTexture : MeshTextureHeader {
  static constexpr std::uint32_t KIND = 0x310;
  static constexpr std::size_t HEADER_SIZE = 32;
  static constexpr std::size_t ELEMENT_SIZE = 4;
  std::vector<Texel> texels;
  friend bool operator==(const MeshTexture&, const MeshTexture&) = default;
};

// Any u32 may arrive; values outside the list are shown as "MeshAttach(n)".
enum class MeshAttach : std::uint32_t {
  World = 0,  // placed in world coordinates
  Pose = 1,   // follows the guest's Pose
};

// "MeshAttach::World", or "MeshAttach(7)" for a value outside the list.
std::string to_string(MeshAttach attach);

inline constexpr std::uint32_t MESH_PART_BLENDED = 1u << 0;
inline constexpr std::uint32_t VERTEX_CUTOUT = 1u << 0;

struct MeshVertex {
  Vec3 position;
  float u = 0;
  float v = 0;
  std::uint32_t color = 0;        // bytes 0 to 3: red, green, blue, alpha
  std::uint32_t normal_glow = 0;  // bytes 0 to 2: signed normal x, y, z; byte 3: glow
  std::uint32_t flags = 0;        // bit 0: cutout face

  Rgba8 rgba() const { return rgba_of(color); }
  // The normal, normalised; none when all three bytes are 0 (the face normal is used).
  std::optional<Vec3> normal() const;
  // Glow from 0.0 (byte 0) to 1.0 (byte 255).
  float glow() const { return static_cast<float>(normal_glow >> 24) / 255.0f; }
  friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};

struct MeshPartHeader {
  std::uint64_t mesh = 0;
  std::uint64_t update_id = 0;
  std::uint32_t part = 0;
  std::uint32_t part_count = 0;
  std::uint32_t texture = 0;
  std::uint32_t flags = 0;  // bit 0: drawn blended
  MeshAttach attach = MeshAttach::World;
  Vec3 origin;
  friend bool operator==(const MeshPartHeader&, const MeshPartHeader&) = default;
};

struct MeshPart : MeshPartHeader {
  static constexpr std::uint32_t KIND = 0x311;
  static constexpr std::size_t HEADER_SIZE = 48;
  static constexpr std::size_t ELEMENT_SIZE = 32;
  std::vector<MeshVertex> vertices;
  friend bool operator==(const MeshPart&, const MeshPart&) = default;
};

struct MeshLight {
  Vec3 position;
  std::uint32_t color = 0;  // bytes 0 to 2: red, green, blue; byte 3 unused
  float range = 0;
  float energy = 0;
  std::uint32_t flicker = 0;
  friend bool operator==(const MeshLight&, const MeshLight&) = default;
};

struct MeshLightsHeader {
  std::uint64_t mesh = 0;
  std::uint32_t light_count = 0;  // as the sender states it
  std::uint32_t _pad0 = 0;
  friend bool operator==(const MeshLightsHeader&, const MeshLightsHeader&) = default;
};

struct MeshLights : MeshLightsHeader {
  static constexpr std::uint32_t KIND = 0x312;
  static constexpr std::size_t HEADER_SIZE = 16;
  static constexpr std::size_t ELEMENT_SIZE = 28;
  std::vector<MeshLight> lights;
  friend bool operator==(const MeshLights&, const MeshLights&) = default;
};

// Drop every mesh of this guest received so far.
struct MeshClear {
  static constexpr std::uint32_t KIND = 0x313;
  static constexpr std::size_t SIZE = 4;
  std::uint32_t reserved = 0;
  friend bool operator==(const MeshClear&, const MeshClear&) = default;
};

// ---- layout checks ---------------------------------------------------------

static_assert(sizeof(Triangle) == CollisionChunk::ELEMENT_SIZE);
KORVEX_RECORD_AT(Triangle, b, 12);
KORVEX_RECORD_AT(Triangle, c, 24);
static_assert(sizeof(CollisionChunkHeader) == CollisionChunk::HEADER_SIZE);
KORVEX_RECORD_AT(CollisionChunkHeader, chunk_y, 4);
KORVEX_RECORD_AT(CollisionChunkHeader, chunk_z, 8);
KORVEX_RECORD_AT(CollisionChunkHeader, version, 12);
KORVEX_RECORD_AT(CollisionChunkHeader, size, 16);
KORVEX_RECORD_AT(CollisionChunkHeader, triangle_count, 20);

static_assert(sizeof(EntityInfo) == EntityList::ELEMENT_SIZE);
KORVEX_RECORD_AT(EntityInfo, transform, 8);
KORVEX_RECORD_AT(EntityInfo, bounds_min, 48);
KORVEX_RECORD_AT(EntityInfo, bounds_max, 60);
KORVEX_RECORD_AT(EntityInfo, health, 72);
KORVEX_RECORD_AT(EntityInfo, max_health, 76);
KORVEX_RECORD_AT(EntityInfo, team, 80);
KORVEX_RECORD_AT(EntityInfo, _pad0, 84);
KORVEX_RECORD_AT(EntityInfo, kind, 88);
KORVEX_RECORD_AT(EntityInfo, name, 152);
static_assert(sizeof(EntityListHeader) == EntityList::HEADER_SIZE);
KORVEX_RECORD_AT(EntityListHeader, part, 8);
KORVEX_RECORD_AT(EntityListHeader, part_count, 12);

static_assert(sizeof(Texel) == MeshTexture::ELEMENT_SIZE);
static_assert(sizeof(MeshTextureHeader) == MeshTexture::HEADER_SIZE);
KORVEX_RECORD_AT(MeshTextureHeader, width, 4);
KORVEX_RECORD_AT(MeshTextureHeader, height, 8);
KORVEX_RECORD_AT(MeshTextureHeader, x, 12);
KORVEX_RECORD_AT(MeshTextureHeader, y, 16);
KORVEX_RECORD_AT(MeshTextureHeader, region_width, 20);
KORVEX_RECORD_AT(MeshTextureHeader, region_height, 24);
KORVEX_RECORD_AT(MeshTextureHeader, _pad0, 28);

static_assert(sizeof(MeshVertex) == MeshPart::ELEMENT_SIZE);
KORVEX_RECORD_AT(MeshVertex, u, 12);
KORVEX_RECORD_AT(MeshVertex, v, 16);
KORVEX_RECORD_AT(MeshVertex, color, 20);
KORVEX_RECORD_AT(MeshVertex, normal_glow, 24);
KORVEX_RECORD_AT(MeshVertex, flags, 28);
static_assert(sizeof(MeshPartHeader) == MeshPart::HEADER_SIZE);
KORVEX_RECORD_AT(MeshPartHeader, update_id, 8);
KORVEX_RECORD_AT(MeshPartHeader, part, 16);
KORVEX_RECORD_AT(MeshPartHeader, part_count, 20);
KORVEX_RECORD_AT(MeshPartHeader, texture, 24);
KORVEX_RECORD_AT(MeshPartHeader, flags, 28);
KORVEX_RECORD_AT(MeshPartHeader, attach, 32);
KORVEX_RECORD_AT(MeshPartHeader, origin, 36);

static_assert(sizeof(MeshLight) == MeshLights::ELEMENT_SIZE);
KORVEX_RECORD_AT(MeshLight, color, 12);
KORVEX_RECORD_AT(MeshLight, range, 16);
KORVEX_RECORD_AT(MeshLight, energy, 20);
KORVEX_RECORD_AT(MeshLight, flicker, 24);
static_assert(sizeof(MeshLightsHeader) == MeshLights::HEADER_SIZE);
KORVEX_RECORD_AT(MeshLightsHeader, light_count, 8);
KORVEX_RECORD_AT(MeshLightsHeader, _pad0, 12);

static_assert(sizeof(MeshClear) == MeshClear::SIZE);

}  // namespace korvex_protocol
