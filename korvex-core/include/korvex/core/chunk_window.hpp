// Chunk windows: what one collision consumer has been told about the chunks
// around it. Once a frame a sync pass brings the window in line with the
// store: chunks that left the box around the centre are unloaded, then chunks
// in the box that are new or changed are loaded, nearest first. Each change is
// a ChunkEvent handed to a sink.
//
//   ChunkWindow window;                      // 48 across (x, z), 24 up (y)
//   std::vector<ChunkEvent> events;
//   sync_chunk_window_for_hub(window, store, SourceFilter::except({"korvex"}), camera, events);
//
// The guest form hands each event to a sink that may refuse it (a full ring);
// the pass then stops and leaves that change for the next pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvex/core/collision.hpp"
#include "korvex/core/source_filter.hpp"

namespace korvex_core::collision {

// The window's half extents are clamped to this before a pass, so that a
// pass never looks at more than 35 keys along an axis.
inline constexpr float MAX_WINDOW_HALF_EXTENT = 256.0f;
// Most triangles one chunk message carries to a guest.
inline constexpr std::size_t MAX_MESSAGE_TRIANGLES = 4000;

struct ChunkContent {
  std::vector<CollisionBox> boxes;
  std::vector<Triangle> triangles;
  friend bool operator==(const ChunkContent&, const ChunkContent&) = default;
};

struct ChunkEvent {
  ChunkKey key;
  std::optional<ChunkContent> content;  // none: drop whatever is held for the key
};

struct ChunkWindow {
  // When set, a key is only considered once this source holds a chunk there.
  std::optional<std::string> wait_for;
  // Key → combined fingerprint of the content sent, or none when the consumer
  // was told the chunk is empty.
  std::unordered_map<ChunkKey, std::optional<std::uint64_t>, ChunkKeyHash> loaded;
  float half_horizontal = 48.0f;  // x and z
  float half_vertical = 24.0f;    // y
  // Also tell the consumer about keys in range that no admitted source has.
  bool send_empty = false;

  // Forgets every loaded entry; the next pass treats every chunk as new.
  void clear() noexcept { loaded.clear(); }
};

// Receives one event (and may move from it); false when it was not delivered,
// which stops the pass.
using ChunkSink = std::function<bool(ChunkEvent&)>;

// The sync pass with a sink that may refuse. Returns the events delivered.
std::size_t sync_chunk_window(ChunkWindow& window, const CollisionStore& store, const SourceFilter& filter, Vec3 centre,
                              const ChunkSink& sink);

// The hub's form: every event is appended to `events`. Returns the number appended.
std::size_t sync_chunk_window_for_hub(ChunkWindow& window, const CollisionStore& store, const SourceFilter& filter,
                                      Vec3 centre, std::vector<ChunkEvent>& events);

// SipHash-1-3 over (name, 0xFF, version) of every admitted source holding the
// key, in name order; none when no admitted source holds it.
std::optional<std::uint64_t> combined_fingerprint(const CollisionStore& store, const SourceFilter& filter,
                                                  ChunkKey key);

// The boxes and triangles of every admitted source at the key, in name order.
ChunkContent merged_content(const CollisionStore& store, const SourceFilter& filter, ChunkKey key);

// The triangles a chunk message carries for an event: none without content;
// otherwise the boxes' surfaces, then the triangles, all clipped to the
// chunk's box, cut after the first 4000.
std::vector<Triangle> chunk_message_triangles(const ChunkEvent& event);

}  // namespace korvex_core::collision
