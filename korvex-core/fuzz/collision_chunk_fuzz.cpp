// Guests' collision chunks into the store, windows synced around guest-given
// positions, and the chunk messages sent back. Checks the store's invariants.
#include <cmath>
#include <cstdlib>
#include <string>

#include "korvex/testing/fuzz_input.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"
#include "korvex/core/world_messages.hpp"
#include "korvex/protocol/messages.hpp"

using namespace korvex_core;
namespace fuzzing = korvex_testing::fuzzing;
using namespace korvex_core::collision;

namespace {

// Aborting rather than using assert keeps the checks alive in builds that define NDEBUG, and
// libFuzzer reports the abort as a crash with its input.
void check(bool condition) {
  if (!condition) std::abort();
}

// The slack grows with the box's distance from the origin, as float rounding does: for lo 900 and
// hi 1000 it is 0.01, and near the origin it stays at 1e-5. A NaN fails both comparisons, so it
// counts as outside.
bool near_box(float v, float lo, float hi) {
  const float slack = std::max({std::fabs(lo), std::fabs(hi), 1.0f}) * 1e-5f;
  return v >= lo - slack && v <= hi + slack;
}

// Holding nothing under the key is fine, but a chunk that is held must have triangles, each with
// area and with every corner inside the key's bounds. The fingerprint is computed afresh from the
// held boxes and triangles, so a stale one aborts.
void check_chunk(const CollisionStore& store, const std::string& source, ChunkKey key) {
  const auto held = store.chunk(source, key);
  if (!held) return;
  check(!held->data.triangles.empty());
  check(held->data.fingerprint == chunk_fingerprint(held->data.boxes, held->data.triangles));
  check(held->version <= store.next_version());
  const Bounds b = chunk_bounds(key);
  for (const Triangle& t : held->data.triangles) {
    check(triangle_has_area(t));
    for (const Vec3& p : {t.a, t.b, t.c}) {
      check(near_box(p.x, b.min.x, b.max.x) && near_box(p.y, b.min.y, b.max.y) && near_box(p.z, b.min.z, b.max.z));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CollisionStore store;
  ChunkWindow windows[2];
  windows[1].send_empty = true;
  windows[1].wait_for = "s1";
  fuzzing::OperationReader reader(data, size);
  fuzzing::Operation op;
  std::size_t room = 0;
  while (reader.next(op)) {
    // One code byte drives every choice. Code 157 gives source "s2" (157 >> 6), operation 1 (157 %
    // 4), window 1 (bit 2), the "s0" and "s2" filter (bit 3) and room for 3 events (bit 4).
    const std::string source = "s" + std::to_string(op.code >> 6);
    switch (op.code % 4) {
      case 0: {  // a CollisionChunk message from a guest
        auto message = korvex_protocol::Message::decode(korvex_protocol::CollisionChunk::KIND, op.payload);
        if (!message) break;
        const auto* chunk = message->get_if<korvex_protocol::CollisionChunk>();
        check(chunk != nullptr);
        const ChunkKey key{chunk->chunk_x, chunk->chunk_y, chunk->chunk_z};
        // The outcome of the put is judged by what the store holds afterwards.
        store.put_chunk(source, key, chunk->triangles);
        check_chunk(store, source, key);
        break;
      }
      case 1: {  // a consumer's position; sync a window around it
        const Vec3 centre{fuzzing::float_at(op.payload, 0), fuzzing::float_at(op.payload, 1),
                          fuzzing::float_at(op.payload, 2)};
        ChunkWindow& window = windows[(op.code >> 2) & 1];
        // Five floats take 20 bytes. With a shorter payload the window keeps the extents it had
        // from earlier operations.
        if (op.payload.size() >= 20) {
          window.half_horizontal = fuzzing::float_at(op.payload, 3);
          window.half_vertical = fuzzing::float_at(op.payload, 4);
        }
        const SourceFilter filter = (op.code & 8) ? SourceFilter::only({"s0", "s2"}) : SourceFilter::except({});
        room = op.code & 16 ? 3 : 100000;
        store.set_consumer_position(source, centre);
        sync_chunk_window(window, store, filter, centre, [&](ChunkEvent& event) {
          // With room 3 the callback accepts three events and returns false from the fourth on, so
          // a sync that is cut short gets exercised too.
          if (room == 0) return false;
          --room;
          const auto message = guest_view::chunk_to_message(event);
          check(message.triangles.size() <= MAX_MESSAGE_TRIANGLES);
          check(event.content.has_value() || message.triangles.empty());
          return true;
        });
        // This must hold whatever half extents the payload gave: 35 chunks along each axis, 42875
        // in all.
        check(window.loaded.size() <= 35u * 35u * 35u);
        break;
      }
      case 2: store.remove_source(source); break;
      case 3: windows[op.code >> 7].clear(); break;
    }
  }
  for (const auto& stats : store.source_stats()) {
    check(stats.chunks <= MAX_CHUNKS_PER_SOURCE);
    // A source's running triangle total has to agree in both views of the store after all the puts
    // and removals.
    check(stats.triangles == store.source(stats.name)->triangles && stats.triangles <= MAX_TRIANGLES_PER_SOURCE);
  }
  return 0;
}
