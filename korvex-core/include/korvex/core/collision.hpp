// The collision store: every source's collision geometry, cut into cubic
// chunks of 16 units, plus where each collision consumer stands.
//
// Guests enter one chunk at a time (put_chunk); the host scene's export keeps
// each shape's cut (box_chunks, triangle_chunks) and sets the chunks its
// moved, added or removed shapes touch (set_chunks); a source's whole lists
// can also be cut here at once (replace_source). All are cut with the wire's chunk
// geometry (korvex/protocol/chunks.hpp), the one guests cut with. Every stored
// triangle lies inside its chunk's box (up to the clipping tolerance) and has
// area: clipping drops slivers, and it drops degenerate triangles that lie
// wholly inside too, so a chunk never stores a triangle without area. Every
// stored chunk takes the next store-wide version, so a higher version always
// means a later change; an unchanged resend (same fingerprint) takes none.
// The chunks one call changes take their versions in ascending key order.
//
// Guest input is untrusted: non-finite coordinates are dropped, chunk ranges
// are clamped before any loop, and a source holds at most 8192 chunks (new keys
// beyond that are refused and counted) and at most 8,388,608 triangles (a
// guest's chunk that would pass that is refused and counted too). The store
// holds no lock; it is used from one thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "korvex/core/world_types.hpp"
#include "korvex/protocol/chunks.hpp"

namespace korvex_core::collision {

// The chunk geometry of the wire.
using korvex_protocol::chunk_bounds;
using korvex_protocol::chunk_of_point;
using korvex_protocol::CHUNK_SIZE;
using korvex_protocol::ChunkKey;
using korvex_protocol::clip_triangle_to_box;
using korvex_protocol::triangle_has_area;
using Bounds = korvex_protocol::ChunkBounds;

// Chunks one source may hold.
inline constexpr std::size_t MAX_CHUNKS_PER_SOURCE = 8192;
// Triangles one source may hold over all its chunks (about 300 MB).
inline constexpr std::size_t MAX_TRIANGLES_PER_SOURCE = std::size_t{1} << 23;
// Most chunk keys the host scene import scans for one shape; the part of a
// larger shape beyond the keys nearest its centre is refused (counted once).
inline constexpr std::size_t MAX_CHUNKS_PER_SHAPE = 8192;
// The farthest from the origin, on any axis, that a shape of the host scene
// may reach: beyond 2^24 units single precision no longer tells one unit from
// the next, so no scene's collision lies there.
inline constexpr float MAX_COORDINATE = 16777216.0f;

// Hashes keys with SipHash-1-3 under a key drawn once per process, so a guest
// cannot pick chunk keys that all fall into one bucket.
struct ChunkKeyHash {
  std::size_t operator()(const ChunkKey& key) const noexcept;
};

// An oriented box: centre, half sizes along its three axes, and the axes.
// Its corners are centre ± half[0]·axis[0] ± half[1]·axis[1] ± half[2]·axis[2].
struct CollisionBox {
  Vec3 centre;
  Vec3 half;
  std::array<Vec3, 3> axis{Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  friend bool operator==(const CollisionBox&, const CollisionBox&) = default;
};
static_assert(sizeof(CollisionBox) == 60);

struct CollisionChunkData {
  std::vector<CollisionBox> boxes;
  std::vector<Triangle> triangles;
  std::uint64_t version = 0;
  std::uint64_t fingerprint = 0;
};

using ChunkMap = std::unordered_map<ChunkKey, CollisionChunkData, ChunkKeyHash>;

struct CollisionSource {
  ChunkMap chunks;
  std::uint64_t refused = 0;  // chunks turned away because the source was full
  std::size_t triangles = 0;  // over all its chunks
  // Set by replace_source when a second call with the same lists would change
  // no chunk: what that call would refuse. Cleared by any other change.
  std::optional<std::uint64_t> settled_refusals;
  // Set by set_chunks, cleared by put_chunk and replace_source: the source
  // holds only what its keeper's set_chunks calls made it.
  bool kept = false;
};

// The content of one chunk of a source, already cut to it: the boxes that
// touch it, whole, and the pieces of triangles inside it (box_chunks,
// triangle_chunks). With neither, the chunk goes.
struct ChunkPieces {
  ChunkKey key;
  std::span<const CollisionBox> boxes;
  std::span<const Triangle> triangles;
};

// The chunks one box of the host scene goes into, as replace_source cuts it:
// every key its bounds touch, nearest its centre first; none when a value is
// not finite. `whole` is false when its bounds touch more than
// MAX_CHUNKS_PER_SHAPE keys: then only the nearest of them are listed, and
// replace_source gives the box to more chunks (those other shapes fill in its
// bounds), so such a box can't be kept up to date chunk by chunk.
struct BoxChunks {
  std::vector<ChunkKey> keys;
  bool whole = true;
};
BoxChunks box_chunks(const CollisionBox& box);

// The pieces of one triangle of the host scene in each chunk its bounds touch,
// as replace_source cuts it: `piece` gets each key that keeps a piece (nearest
// the triangle's centre first) with its pieces. False, as for a box, when its
// bounds touch more than MAX_CHUNKS_PER_SHAPE keys.
using TrianglePieceVisit = std::function<void(const ChunkKey& key, std::span<const Triangle> pieces)>;
bool triangle_chunks(const Triangle& triangle, const TrianglePieceVisit& piece);

// Whether a shape of the host scene can be cut: its values are finite and it
// lies within MAX_COORDINATE of the origin on every axis.
enum class ShapeFit : unsigned char { fits, not_finite, beyond_reach };
ShapeFit box_fit(const CollisionBox& box) noexcept;
ShapeFit triangle_fit(const Triangle& triangle) noexcept;

// The chunk keys triangle_chunks looks at for one triangle (each a clip at
// most): the keys its bounds touch, at most MAX_CHUNKS_PER_SHAPE; 0 when a
// value is not finite. The measure of its cost.
std::size_t triangle_chunk_visits(const Triangle& triangle) noexcept;

struct SourceStats {
  std::string name;
  std::size_t chunks = 0;
  std::size_t boxes = 0;
  std::size_t triangles = 0;
  std::uint64_t refused = 0;
  friend bool operator==(const SourceStats&, const SourceStats&) = default;
};

// The bounds of one source. The host runs with the defaults; tests may lower them.
struct CollisionLimits {
  std::size_t chunks_per_source = MAX_CHUNKS_PER_SOURCE;
  std::size_t triangles_per_source = MAX_TRIANGLES_PER_SOURCE;
};

class CollisionStore {
 public:
  CollisionStore() = default;
  explicit CollisionStore(CollisionLimits limits) : limits_(limits) {}

  using SourceMap = std::map<std::string, CollisionSource, std::less<>>;
  using ConsumerMap = std::map<std::string, Vec3, std::less<>>;

  struct ChunkRef {
    std::uint64_t version;
    const CollisionChunkData& data;
  };

  // Enters one chunk of a guest's source: clips the triangles to the chunk's
  // box and stores what is left under the next version, or removes the chunk
  // when nothing is left. True when the store changed.
  bool put_chunk(std::string_view source, ChunkKey key, std::span<const Triangle> triangles);

  // Replaces a source's whole content (the host scene's import): every finite
  // box goes whole into each chunk its bounds touch, every triangle clipped
  // into each chunk its bounds touch. Unchanged chunks keep their version.
  // Returns the number of chunks removed, changed or added.
  std::size_t replace_source(std::string_view source, std::span<const CollisionBox> boxes,
                             std::span<const Triangle> triangles);
  // Changes some chunks of a source as replace_source would for lists that
  // produce these contents there and what the source holds everywhere else.
  // Only for a source that holds exactly what its last replace_source made of
  // its lists, with nothing refused and nothing entered since (a source
  // repeat_replace would stand for, counting no refusals); and only while the
  // contents keep the source within its chunk limit and name no key twice.
  // Returns the chunks removed, changed or added; none, with nothing changed,
  // when the call is refused: the caller then replaces the source whole.
  std::optional<std::size_t> replace_chunks(std::string_view source, std::span<const ChunkPieces> chunks);
  // Stands for replace_source with the same lists as the source's last one,
  // which the caller vouches for: when that call would change no chunk (it
  // settled the source and nothing has entered it since), counts what it
  // would refuse and returns true; otherwise changes nothing and returns
  // false, and the caller replaces the source.
  bool repeat_replace(std::string_view source);
  // Sets the named chunks of a source to the contents given, already cut
  // (the host scene's export, which keeps each shape's cut): an empty
  // content removes its chunk; with `only_these` every chunk not named goes
  // too. Removals come first, so the room they free serves the new keys. A
  // new key the source has no room for (the chunk limit), or a content the
  // triangle limit can't take, is refused, counted in the source's refused
  // and appended to `left_out`; a held chunk refused so goes. Marks the
  // source as kept by its caller until another hand changes it. Returns the
  // chunks removed, changed or added.
  std::size_t set_chunks(std::string_view source, std::span<const ChunkPieces> chunks, bool only_these,
                         std::vector<ChunkKey>& left_out);
  // Whether the source holds only what set_chunks made it (no put_chunk or
  // replace_source since).
  bool kept_by_caller(std::string_view source) const;
  const CollisionLimits& limits() const noexcept { return limits_; }

  void remove_source(std::string_view source);
  void set_consumer_position(std::string_view consumer, std::optional<Vec3> position);

  std::optional<ChunkRef> chunk(std::string_view source, ChunkKey key) const;
  std::vector<SourceStats> source_stats() const;
  std::unordered_set<ChunkKey, ChunkKeyHash> source_chunk_set(std::string_view source) const;

  const SourceMap& sources() const noexcept { return sources_; }
  const CollisionSource* source(std::string_view name) const;
  const ConsumerMap& consumer_positions() const noexcept { return consumers_; }
  std::uint64_t next_version() const noexcept { return next_version_; }

 private:
  CollisionSource& source_entry(std::string_view name);

  CollisionLimits limits_;
  SourceMap sources_;
  std::uint64_t next_version_ = 0;
  ConsumerMap consumers_;
};

// SipHash-1-3 (keys zero) of the boxes, a separator byte 0xB0, then the
// triangles, each element preceded by its float count as a u64.
std::uint64_t chunk_fingerprint(std::span<const CollisionBox> boxes, std::span<const Triangle> triangles) noexcept;

// The 12 triangles of a box's surface as the wire makes them
// (korvex_protocol::box_triangles): two per face, faces in the order
// +axis 0, −axis 0, +axis 1, −axis 1, +axis 2, −axis 2.
std::array<Triangle, 12> box_triangles(const CollisionBox& box) noexcept;

}  // namespace korvex_core::collision
