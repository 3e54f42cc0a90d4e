/*
 * Checks the passes that keep a ChunkWindow in step with a CollisionStore around a centre point. A
 * test fills the store through put_chunk, runs a sync pass and reads the ChunkEvents it hands out:
 * content for a chunk to load, none for one that is now empty. The window's loaded map is the
 * state carried from pass to pass, so a repeated pass sends just the differences, and tests clear
 * the event list between passes to count each pass alone. The last two tests cover merging and
 * fingerprinting sources and turning an event into message triangles.
 */
#include "korvex/core/chunk_window.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

namespace korvex_core::collision {
namespace {

// A small triangle inside the chunk with this key, shifted by `d`.
Triangle in_chunk(ChunkKey k, float d = 0.0f) {
  // The corners lie 1 to 2 units from the chunk's lowest corner, so clipping leaves the triangle
  // whole and tests can compare stored content with it exactly. Chunks are 16 units wide, so a
  // shift of up to 14 stays inside.
  const Bounds b = chunk_bounds(k);
  return Triangle{{b.min.x + 1 + d, b.min.y + 1, b.min.z + 1},
                  {b.min.x + 2 + d, b.min.y + 1, b.min.z + 1},
                  {b.min.x + 1 + d, b.min.y + 2, b.min.z + 1}};
}

// put_chunk returns false when nothing changes, so this helper also insists that the put is a real
// change; the same triangles under the same source and key twice would fail here. ASSERT_TRUE
// returns from this helper only, not from the calling test.
void put(CollisionStore& store, const std::string& source, ChunkKey k, float d = 0.0f) {
  ASSERT_TRUE(store.put_chunk(source, k, std::vector{in_chunk(k, d)}));
}

// Steps between two keys summed over the axes, counted in chunks: (0, 0, 0) to (-1, 1, 0) is 2.
// Widening to 64 bits before subtracting keeps far-apart 32-bit keys from overflowing.
std::int64_t distance(ChunkKey a, ChunkKey b) {
  return std::llabs(std::int64_t{a.x} - b.x) + std::llabs(std::int64_t{a.y} - b.y) +
         std::llabs(std::int64_t{a.z} - b.z);
}

const Vec3 CENTRE{8, 8, 8};  // inside chunk (0, 0, 0)
const SourceFilter EVERY = SourceFilter::except({});

TEST(ChunkWindow, FirstPassLoadsNearestFirstAndASecondPassSendsNothing) {
  CollisionStore store;
  // Stored out of order on purpose, at distances 2, 0, 2, 3 and 4. Two keys tie at 2, which is why
  // the loop below accepts equal neighbours.
  const ChunkKey keys[] = {{2, 0, 0}, {0, 0, 0}, {-1, 1, 0}, {0, 0, -3}, {4, 0, 0}};
  for (const ChunkKey& k : keys) put(store, "g", k);

  ChunkWindow window;
  std::vector<ChunkEvent> events;
  EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events), 4u);  // (4, 0, 0) is out of range
  ASSERT_EQ(events.size(), 4u);
  EXPECT_EQ(events[0].key, (ChunkKey{0, 0, 0}));
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_LE(distance(events[i - 1].key, {0, 0, 0}), distance(events[i].key, {0, 0, 0}));
    ASSERT_TRUE(events[i].content);
    EXPECT_EQ(events[i].content->triangles, std::vector{in_chunk(events[i].key)});
  }
  events.clear();
  EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events), 0u);
  EXPECT_TRUE(events.empty());
}

TEST(ChunkWindow, SendEmptyTellsAboutEveryKeyInRangeInDistanceOrder) {
  CollisionStore store;
  put(store, "g", ChunkKey{1, 0, 0});
  ChunkWindow window;
  window.send_empty = true;
  std::vector<ChunkEvent> events;
  // Half extents of 48 and 24 around 8 give this count: x and z span -40 to 56, keys -3 to 3, and
  // y spans -16 to 32, keys -1 to 2. The upper y limit just touches the lower face of chunk 2 and
  // still takes it in.
  EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events), 196u);
  std::set<ChunkKey> seen;
  for (std::size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].content.has_value(), events[i].key == (ChunkKey{1, 0, 0}));
    if (i > 0) {
      EXPECT_LE(distance(events[i - 1].key, {0, 0, 0}), distance(events[i].key, {0, 0, 0}));
    }
    seen.insert(events[i].key);
  }
  EXPECT_EQ(seen.size(), 196u);
  EXPECT_EQ(*seen.begin(), (ChunkKey{-3, -1, -3}));  // 7 × 4 × 7 keys: x, z from −3 to 3,
  EXPECT_EQ(*seen.rbegin(), (ChunkKey{3, 2, 3}));    // y from −1 to 2
  events.clear();
  // Keys announced as empty are remembered like loaded ones; otherwise the 195 empty keys would be
  // sent again on each pass.
  EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events), 0u);
}

TEST(ChunkWindow, KeysAtEqualDistanceComeInYThenZThenXOrder) {
  CollisionStore store;
  for (const ChunkKey& k : {ChunkKey{1, 0, 0}, ChunkKey{-1, 0, 0}, ChunkKey{0, 1, 0}, ChunkKey{0, -1, 0},
                            ChunkKey{0, 0, 1}, ChunkKey{0, 0, -1}}) {
    put(store, "g", k);
  }
  ChunkWindow window;
  std::vector<ChunkEvent> events;
  sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events);
  std::vector<ChunkKey> order;
  for (const auto& e : events) order.push_back(e.key);
  // All six keys are at distance 1, so the tie-break alone decides: y = -1 first, then within y =
  // 0 the z values -1, 0, 1, with x = -1 before x = 1 inside z = 0, and y = 1 last.
  EXPECT_EQ(order, (std::vector<ChunkKey>{{0, -1, 0}, {0, 0, -1}, {-1, 0, 0}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}}));
}

TEST(ChunkWindow, AReplacedChunkIsSentAgainWithTheMergedContent) {
  CollisionStore store;
  const ChunkKey k{0, 0, 0};
  put(store, "a", k);
  put(store, "b", k, 3);
  ChunkWindow window;
  std::vector<ChunkEvent> events;
  sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events);
  events.clear();

  // Only b changes, yet the single event must carry a's triangle too, because an event replaces
  // the whole content of its key. The different shifts tell the two sources' triangles apart.
  put(store, "b", k, 5);
  EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events), 1u);
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].content);
  EXPECT_EQ(events[0].content->triangles, (std::vector{in_chunk(k), in_chunk(k, 5)}));  // a, then b
}

TEST(ChunkWindow, ASourceThatGoesAwayEmptiesItsKeys) {
  for (const bool send_empty : {false, true}) {
    CollisionStore store;
    const ChunkKey k{0, 0, 0};
    put(store, "a", k);
    ChunkWindow window;
    window.send_empty = send_empty;
    std::vector<ChunkEvent> events;
    sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events);
    events.clear();

    store.remove_source("a");
    EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events), 1u);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].key, k);
    EXPECT_FALSE(events[0].content);
    // Without send_empty the key leaves the map, since an absent key already means nothing is
    // loaded there. With it the key stays with an empty value, which records that the emptiness
    // was told.
    EXPECT_EQ(window.loaded.contains(k), send_empty);
    if (send_empty) {
      EXPECT_FALSE(window.loaded.at(k));
    }
  }
}

TEST(ChunkWindow, MovingOneChunkAlongXUnloadsTheColumnLeftBehind) {
  CollisionStore store;
  put(store, "g", ChunkKey{-3, 0, 0});
  put(store, "g", ChunkKey{-3, 1, 2});
  put(store, "g", ChunkKey{4, 0, 0});
  ChunkWindow window;
  window.send_empty = true;
  std::vector<ChunkEvent> events;
  sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events);
  events.clear();

  // Moving the centre from x = 8 to 24 shifts the x keys from -3..3 to -2..4. The column left
  // behind has 4 × 7 = 28 keys, of which 2 held content and are unloaded; the other 26 are
  // forgotten without an event. The 28 keys of the new column are all told about, as send_empty is
  // on.
  EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, Vec3{24, 8, 8}, events), 2u + 28u);
  std::size_t unloads = 0;
  for (std::size_t i = 0; i < 2; ++i) {  // unloads come first, only for keys that held content
    EXPECT_EQ(events[i].key.x, -3);
    EXPECT_FALSE(events[i].content);
    ++unloads;
  }
  EXPECT_EQ(unloads, 2u);
  for (std::size_t i = 2; i < events.size(); ++i) EXPECT_EQ(events[i].key.x, 4);
  EXPECT_EQ(window.loaded.size(), 196u);
}

TEST(ChunkWindow, FiltersAndWaitForLimitWhatIsConsidered) {
  CollisionStore store;
  put(store, "a", ChunkKey{0, 0, 0});
  put(store, "b", ChunkKey{1, 0, 0});
  put(store, "b", ChunkKey{0, 0, 0}, 2);
  {
    ChunkWindow window;
    window.send_empty = true;
    std::vector<ChunkEvent> events;
    sync_chunk_window_for_hub(window, store, SourceFilter::only({"a"}), CENTRE, events);
    for (const auto& e : events) {
      if (e.key == ChunkKey{0, 0, 0}) {
        ASSERT_TRUE(e.content);
        EXPECT_EQ(e.content->triangles, std::vector{in_chunk(e.key)});
      } else {
        EXPECT_FALSE(e.content);  // b's geometry never shows; (1, 0, 0) is empty
      }
    }
  }
  {
    ChunkWindow window;
    // wait_for narrows the keys to those the named source holds, even though the filter shuts that
    // source's geometry out of the content.
    window.wait_for = "b";
    std::vector<ChunkEvent> events;
    sync_chunk_window_for_hub(window, store, SourceFilter::only({"a"}), CENTRE, events);
    ASSERT_EQ(events.size(), 1u);  // only keys b holds; of those only (0, 0, 0) has a's content
    EXPECT_EQ(events[0].key, (ChunkKey{0, 0, 0}));
  }
  {
    ChunkWindow window;
    window.wait_for = "nobody";
    window.send_empty = true;
    std::vector<ChunkEvent> events;
    // No source has that name, so no key qualifies and even send_empty has nothing to tell.
    EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events), 0u);
  }
}

TEST(ChunkWindow, ARefusingSinkStopsThePassAndTheNextPassResumes) {
  CollisionStore store;
  for (std::int32_t i = 0; i < 10; ++i) put(store, "g", ChunkKey{i % 3 - 1, 0, i / 3 - 1});
  ChunkWindow window;
  std::vector<ChunkKey> sent;
  std::size_t room = 3;
  // Returning false means the event was not taken. The pass must then stop and leave that key
  // unrecorded, or its content would never reach the sink.
  const ChunkSink ring = [&](ChunkEvent& e) {
    if (room == 0) return false;
    --room;
    sent.push_back(e.key);
    return true;
  };
  EXPECT_EQ(sync_chunk_window(window, store, EVERY, CENTRE, ring), 3u);
  EXPECT_EQ(window.loaded.size(), 3u);
  room = 100;
  EXPECT_EQ(sync_chunk_window(window, store, EVERY, CENTRE, ring), 7u);
  // The two passes took 3 + 7 = 10 events and the set holds 10 keys, so no key was skipped and
  // none was sent twice.
  EXPECT_EQ(std::set<ChunkKey>(sent.begin(), sent.end()).size(), 10u);
}

TEST(ChunkWindow, ClearMakesTheNextPassSendEverythingAgain) {
  CollisionStore store;
  put(store, "g", ChunkKey{0, 0, 0});
  put(store, "g", ChunkKey{1, 1, 1});
  ChunkWindow window;
  std::vector<ChunkEvent> events;
  sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events);
  window.clear();
  events.clear();
  EXPECT_EQ(sync_chunk_window_for_hub(window, store, EVERY, CENTRE, events), 2u);
}

TEST(ChunkWindow, ExtremeCentresAndExtentsStayBounded) {
  CollisionStore store;
  put(store, "g", ChunkKey{0, 0, 0});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    Vec3 centre;
    float horizontal;
    float vertical;
    std::size_t max_keys;
  };
  // The last number caps the keys a pass may consider; with send_empty on and a fresh window, the
  // event count is that number of keys. Oversized extents are held to 35 keys an axis, and a NaN
  // vertical extent must leave a single layer for 35 × 35 to hold. Negative extents still give one
  // key, as the lower check asks for at least 1.
  const Case cases[] = {
      {{nan, nan, nan}, 48, 24, 196},          {{inf, -inf, 1e30f}, 48, 24, 196}, {{3e9f, 3e9f, -3e9f}, 48, 24, 512},
      {{8, 8, 8}, 1e30f, 1e30f, 35 * 35 * 35}, {{8, 8, 8}, inf, nan, 35 * 35},    {{8, 8, 8}, -5, -5, 1},
  };
  for (const Case& c : cases) {
    ChunkWindow window;
    window.send_empty = true;
    window.half_horizontal = c.horizontal;
    window.half_vertical = c.vertical;
    std::vector<ChunkEvent> events;
    const std::size_t n = sync_chunk_window_for_hub(window, store, EVERY, c.centre, events);
    EXPECT_GE(n, 1u);
    EXPECT_LE(n, c.max_keys);
  }
}

TEST(CombinedFingerprint, FollowsVersionsAndSources) {
  CollisionStore store;
  const ChunkKey k{0, 0, 0};
  EXPECT_FALSE(combined_fingerprint(store, EVERY, k));
  put(store, "a", k);
  const auto first = combined_fingerprint(store, EVERY, k);
  ASSERT_TRUE(first);
  // b holds the very same triangle as a, so the change in fingerprint comes from a second source
  // taking part and not from different geometry. Filtering b out must bring the first value back.
  put(store, "b", k);
  const auto second = combined_fingerprint(store, EVERY, k);
  EXPECT_NE(first, second);
  EXPECT_EQ(combined_fingerprint(store, SourceFilter::except({"b"}), k), first);
  EXPECT_FALSE(combined_fingerprint(store, SourceFilter::only({}), k));
  EXPECT_EQ(merged_content(store, SourceFilter::only({"b"}), k).triangles, std::vector{in_chunk(k)});
}

TEST(ChunkMessageTriangles, BoxesFirstThenTrianglesClippedAndCapped) {
  const ChunkKey k{0, 0, 0};
  EXPECT_TRUE(chunk_message_triangles(ChunkEvent{k, std::nullopt}).empty());

  ChunkContent content;
  content.boxes.push_back(CollisionBox{{8, 8, 8}, {1, 1, 1}});
  content.triangles.push_back(in_chunk(k));
  // Cut at x = 16 and y = 16, this leaves the square from 8 to 16 on both axes: its far corner has
  // x + y = 32, inside the slanted edge at x + y = 48. A square is two triangles, the 2 in the sum
  // below.
  content.triangles.push_back(Triangle{{8, 8, 8}, {40, 8, 8}, {8, 40, 8}});  // leaves the chunk
  const auto triangles = chunk_message_triangles(ChunkEvent{k, content});
  ASSERT_EQ(triangles.size(), 12u + 1u + 2u);
  const auto surface = box_triangles(content.boxes[0]);
  EXPECT_TRUE(std::equal(surface.begin(), surface.end(), triangles.begin()));
  EXPECT_EQ(triangles[12], in_chunk(k));

  // 400 boxes of 12 triangles ask for 4800, so the result must be cut off at the cap.
  content.boxes.assign(400, CollisionBox{{8, 8, 8}, {1, 1, 1}});
  EXPECT_EQ(chunk_message_triangles(ChunkEvent{k, content}).size(), MAX_MESSAGE_TRIANGLES);
}

}  // namespace
}  // namespace korvex_core::collision
