// The collision store against small scenes: a guest's chunks put, replaced,
// removed and bounded; the host scene's lists cut into chunks by a whole
// replace, repeated and versioned in key order; and the host scene's changed
// chunks handed over by replace_chunks, checked against a whole replace of
// the same lists in a second store, with what only a whole replace can do
// refused.
#include "korvex/core/collision.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <cstring>
#include <map>
#include <random>
#include <tuple>
#include <vector>

namespace korvex_core::collision {
namespace {

// Bad input for the tests below, where one such value in a shape must be enough to have that shape
// dropped.
constexpr float NA_N = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_VALUE = std::numeric_limits<float>::infinity();

Triangle tri(Vec3 a, Vec3 b, Vec3 c) { return Triangle{a, b, c}; }

// A small triangle inside chunk (0, 0, 0), shifted by `d` along x.
Triangle small(float d = 0.0f) { return tri({1 + d, 1, 1}, {2 + d, 1, 1}, {1 + d, 2, 1}); }

TEST(ChunkFingerprint, HashesTheStoredBytes) {
  // A game's chunk without triangles hashes the one byte 0xB0.
  EXPECT_EQ(chunk_fingerprint({}, {}), 0xe25ff32b3242baa6ULL);
  // The same two triangles in another order must hash differently, because the order in the list
  // is part of the stored content.
  const Triangle a = small(), b = small(1);
  const std::vector<Triangle> ab{a, b}, ba{b, a};
  EXPECT_NE(chunk_fingerprint({}, ab), chunk_fingerprint({}, ba));
  // 0.0 and -0.0 compare equal as floats but differ in the sign bit. Telling them apart shows that
  // the hash reads bytes, so equal fingerprints stand for identical stored data and not just for
  // equal values.
  const Triangle zero = tri({0, 1, 1}, {1, 1, 1}, {0, 2, 1});
  const Triangle minus_zero = tri({-0.0f, 1, 1}, {1, 1, 1}, {0, 2, 1});
  EXPECT_NE(chunk_fingerprint({}, std::vector{zero}), chunk_fingerprint({}, std::vector{minus_zero}));
  const CollisionBox box{{1, 1, 1}, {1, 1, 1}};
  EXPECT_NE(chunk_fingerprint(std::vector{box}, {}), chunk_fingerprint({}, {}));
}

TEST(CollisionStore, PutChunkStoresReplacesAndRemoves) {
  CollisionStore store;
  const ChunkKey key{0, 0, 0};
  // Follows one key through its life: created, repeated, reordered, emptied. The return value says
  // whether the held content changed, and the version moves only when new content is stored.
  const std::vector<Triangle> two{small(), small(1)};

  EXPECT_TRUE(store.put_chunk("g", key, two));
  ASSERT_TRUE(store.chunk("g", key));
  EXPECT_EQ(store.chunk("g", key)->version, 1u);

  EXPECT_FALSE(store.put_chunk("g", key, two));  // the same triangles again
  EXPECT_EQ(store.chunk("g", key)->version, 1u);

  EXPECT_TRUE(store.put_chunk("g", key, std::vector{small(1), small()}));  // another order
  EXPECT_EQ(store.chunk("g", key)->version, 2u);

  // Chunk (0, 0, 0) ends at x = 16 and this triangle starts at 40, so clipping leaves nothing. An
  // empty result on a held key removes the chunk, which counts as a change; on a key that is not
  // held it is no change.
  const std::vector<Triangle> outside{tri({40, 1, 1}, {41, 1, 1}, {40, 2, 1})};
  EXPECT_TRUE(store.put_chunk("g", key, outside));  // nothing left: removed
  EXPECT_FALSE(store.chunk("g", key));
  EXPECT_FALSE(store.put_chunk("g", key, outside));  // nothing to remove
  // Two versions were given out, 1 and 2, and the counter still reads 2 here: neither the removal
  // nor the put without effect advanced it.
  EXPECT_EQ(store.next_version(), 2u);
}

TEST(CollisionStore, DropsBadTrianglesOneByOne) {
  CollisionStore store;
  // One triangle has a NaN corner and one has its three corners on a line, so no area. Both go,
  // while their good neighbours stay in the order received.
  const std::vector<Triangle> mixed{small(), tri({1, NA_N, 1}, {2, 1, 1}, {1, 2, 1}),
                                    tri({1, 1, 1}, {2, 2, 2}, {3, 3, 3}), small(1)};
  EXPECT_TRUE(store.put_chunk("g", ChunkKey{0, 0, 0}, mixed));
  const auto held = store.chunk("g", ChunkKey{0, 0, 0});
  ASSERT_TRUE(held);
  EXPECT_EQ(held->data.triangles, (std::vector<Triangle>{small(), small(1)}));
  // The fingerprint covers the list as stored, after the bad triangles were dropped, and not the
  // list as received.
  EXPECT_EQ(held->data.fingerprint, chunk_fingerprint({}, held->data.triangles));
}

TEST(CollisionStore, EveryStoredTriangleHasAreaAndLiesInItsChunk) {
  CollisionStore store;
  // A fan of triangles of every size around chunk (1, -1, 0), many crossing it.
  std::vector<Triangle> received;
  for (int i = 0; i < 40; ++i) {
    // The large triangles grow with the square of i, from a point at i = 0 to a reach of 380.25 at
    // i = 39, around the chunk's centre (24, -8, 8). The second kind are slivers with legs of at
    // most 0.0039, so both ends of the size range meet the area test.
    const float s = 0.25f * static_cast<float>(i * i);
    received.push_back(tri({24 - s, -8, 8}, {24 + s, -8 + s, 8}, {24, -8 - s, 8 + s}));
    received.push_back(tri({24, -8, 8}, {24 + 1e-4f * i, -8, 8}, {24, -8, 8 + 1e-4f * i}));
  }
  const ChunkKey key{1, -1, 0};
  ASSERT_TRUE(store.put_chunk("g", key, received));
  const Bounds b = chunk_bounds(key);
  for (const Triangle& t : store.chunk("g", key)->data.triangles) {
    EXPECT_TRUE(triangle_has_area(t));
    for (const Vec3& p : {t.a, t.b, t.c}) {
      // The slack of 1e-3 allows for rounding where clipping computes a new corner on a chunk
      // face.
      EXPECT_TRUE(p.x >= b.min.x - 1e-3f && p.x <= b.max.x + 1e-3f);
      EXPECT_TRUE(p.y >= b.min.y - 1e-3f && p.y <= b.max.y + 1e-3f);
      EXPECT_TRUE(p.z >= b.min.z - 1e-3f && p.z <= b.max.z + 1e-3f);
    }
  }
}

TEST(CollisionStore, AFullSourceRefusesNewKeysButKeepsServingHeldOnes) {
  CollisionStore store;
  // Fills the source to its limit with one small triangle per chunk along x. Chunk i starts at 16
  // * i, so each triangle lies inside the key it is put under and none is lost to clipping.
  for (std::int32_t i = 0; i < static_cast<std::int32_t>(MAX_CHUNKS_PER_SOURCE); ++i) {
    const float x = 16.0f * static_cast<float>(i);
    ASSERT_TRUE(store.put_chunk("g", ChunkKey{i, 0, 0}, std::vector{tri({x + 1, 1, 1}, {x + 2, 1, 1}, {x + 1, 2, 1})}));
  }
  // At the limit a new key is refused and counted. The triangles really lie in their chunks (y =
  // 81 is 5 * 16 + 1), so false here means refusal and not an empty result.
  EXPECT_FALSE(store.put_chunk("g", ChunkKey{0, 5, 0}, std::vector{tri({1, 81, 1}, {2, 81, 1}, {1, 82, 1})}));
  EXPECT_FALSE(store.put_chunk("g", ChunkKey{0, 6, 0}, std::vector{tri({1, 97, 1}, {2, 97, 1}, {1, 98, 1})}));
  EXPECT_EQ(store.source_stats()[0].refused, 2u);
  // Keys already held need no new room, so replacing and emptying them still work. Emptying one
  // lowers the count, which is what lets (0, 5, 0) in afterwards.
  EXPECT_TRUE(store.put_chunk("g", ChunkKey{0, 0, 0}, std::vector{small(3)}));    // replace a held key
  EXPECT_TRUE(store.put_chunk("g", ChunkKey{1, 0, 0}, std::vector<Triangle>{}));  // empty a held key
  EXPECT_EQ(store.source_stats()[0].chunks, MAX_CHUNKS_PER_SOURCE - 1);
  EXPECT_TRUE(store.put_chunk("g", ChunkKey{0, 5, 0}, std::vector{tri({1, 81, 1}, {2, 81, 1}, {1, 82, 1})}));
  // The limit is per source: a second source can take the same key while the first is full again.
  EXPECT_TRUE(store.put_chunk("other", ChunkKey{0, 5, 0}, std::vector{tri({1, 81, 1}, {2, 81, 1}, {1, 82, 1})}));
}

TEST(CollisionStore, ASourceHoldsABoundedNumberOfTriangles) {
  EXPECT_EQ(CollisionLimits{}.triangles_per_source, MAX_TRIANGLES_PER_SOURCE);
  // A budget of 40 triangles makes the second limit easy to reach while the chunk limit stays far
  // away.
  CollisionStore store(CollisionLimits{MAX_CHUNKS_PER_SOURCE, 40});
  // Builds `count` triangles inside chunk i, 0.1 apart along x. The shift gives a list of the same
  // length with other content, so that a put of it is a real replacement.
  auto chunk_of = [](std::int32_t i, int count, float shift) {
    std::vector<Triangle> triangles;
    const float x = 16.0f * static_cast<float>(i);
    for (int k = 0; k < count; ++k) {
      const float d = 0.1f * static_cast<float>(k) + shift;
      triangles.push_back(tri({x + 1 + d, 1, 1}, {x + 2 + d, 1, 1}, {x + 1 + d, 2, 1}));
    }
    return triangles;
  };
  for (std::int32_t i = 0; i < 4; ++i) ASSERT_TRUE(store.put_chunk("g", ChunkKey{i, 0, 0}, chunk_of(i, 10, 0)));
  EXPECT_FALSE(store.put_chunk("g", ChunkKey{4, 0, 0}, chunk_of(4, 1, 0)));   // a new chunk past the budget
  // A replacement is judged by the total it would leave: 40 - 10 + 11 = 41 is over the budget and
  // refused, while the later put of 10 for 10 leaves 40 and passes.
  EXPECT_FALSE(store.put_chunk("g", ChunkKey{0, 0, 0}, chunk_of(0, 11, 0)));  // a held one that grows past it
  EXPECT_EQ(store.source_stats()[0].refused, 2u);
  EXPECT_EQ(store.source_stats()[0].triangles, 40u);
  EXPECT_TRUE(store.put_chunk("g", ChunkKey{0, 0, 0}, chunk_of(0, 10, 1)));  // same size: replaced
  // Emptying chunk 1 brings the total to 30, so the 10 triangles of the new chunk 4 fit exactly.
  EXPECT_TRUE(store.put_chunk("g", ChunkKey{1, 0, 0}, std::vector<Triangle>{}));
  EXPECT_TRUE(store.put_chunk("g", ChunkKey{4, 0, 0}, chunk_of(4, 10, 0)));  // room again
  EXPECT_EQ(store.source(std::string_view("g"))->triangles, 40u);
  // Chunks 0, 2, 3 and 4 are held by now, and each removal counts as a change. The running
  // triangle total must come back to zero with them, or later puts would be measured against a
  // stale sum.
  EXPECT_EQ(store.replace_source("g", {}, {}), 4u);
  EXPECT_EQ(store.source(std::string_view("g"))->triangles, 0u);
}

TEST(CollisionStore, StatsSourcesAndConsumers) {
  CollisionStore store;
  // An empty put into an unknown source changes no chunk and returns false, yet the source is
  // registered and shows up in the stats with zeros.
  EXPECT_FALSE(store.put_chunk("new", ChunkKey{3, 3, 3}, std::vector<Triangle>{}));
  ASSERT_TRUE(store.put_chunk("a", ChunkKey{0, 0, 0}, std::vector{small(), small(1)}));
  // The numbers after the name are chunks, boxes, triangles and refusals; sources come in name
  // order.
  EXPECT_EQ(store.source_stats(), (std::vector<SourceStats>{{"a", 1, 0, 2, 0}, {"new", 0, 0, 0, 0}}));
  EXPECT_EQ(store.source_chunk_set("a").size(), 1u);
  EXPECT_TRUE(store.source_chunk_set("missing").empty());

  store.remove_source("a");
  store.remove_source("never there");
  EXPECT_EQ(store.source_stats(), (std::vector<SourceStats>{{"new", 0, 0, 0, 0}}));
  EXPECT_FALSE(store.chunk("a", ChunkKey{0, 0, 0}));

  store.set_consumer_position("godot", Vec3{1, 2, 3});
  store.set_consumer_position("game", Vec3{4, 5, 6});
  store.set_consumer_position("godot", Vec3{7, 8, 9});
  // No position means the consumer is taken off the list, and doing so for a name that was never
  // there adds nothing. Setting a known name again overwrites its position, so two entries remain.
  store.set_consumer_position("nobody", std::nullopt);
  ASSERT_EQ(store.consumer_positions().size(), 2u);
  EXPECT_EQ(store.consumer_positions().begin()->first, "game");
  EXPECT_EQ(store.consumer_positions().at("godot"), (Vec3{7, 8, 9}));
  store.set_consumer_position("game", std::nullopt);
  EXPECT_EQ(store.consumer_positions().size(), 1u);
}

TEST(ReplaceSource, CutsShapesIntoTheChunksTheyTouch) {
  CollisionStore store;
  // A unit box across the corner where eight chunks meet, and a triangle in one chunk.
  const std::vector<CollisionBox> boxes{CollisionBox{{16, 16, 16}, {1, 1, 1}}};
  const std::vector<Triangle> triangles{small()};
  EXPECT_EQ(store.replace_source("korvex", boxes, triangles), 8u);
  EXPECT_EQ(store.source_stats()[0], (SourceStats{"korvex", 8, 8, 1, 0}));
  const auto origin = store.chunk("korvex", ChunkKey{0, 0, 0});
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->data.fingerprint, chunk_fingerprint(origin->data.boxes, origin->data.triangles));
  const std::uint64_t version = origin->version;

  // Replacing with equal lists must leave the versions alone, since a new version marks a chunk as
  // changed for whoever follows it.
  EXPECT_EQ(store.replace_source("korvex", boxes, triangles), 0u);  // unchanged
  EXPECT_EQ(store.chunk("korvex", ChunkKey{0, 0, 0})->version, version);

  // Dropping the triangle alters only (0, 0, 0), which still holds its piece of the box. The
  // following call removes all 8 chunks, and removals count as changes too.
  EXPECT_EQ(store.replace_source("korvex", boxes, {}), 1u);  // the triangle's chunk changes
  EXPECT_EQ(store.replace_source("korvex", {}, {}), 8u);     // everything removed
  EXPECT_EQ(store.source_stats()[0], (SourceStats{"korvex", 0, 0, 0, 0}));
}

TEST(ReplaceSource, DropsNonFiniteShapes) {
  CollisionStore store;
  // Each box is bad in one place only: its centre, its half size or one of its axes. Any of the
  // three must be enough to drop it.
  CollisionBox nan_centre{{NA_N, 0, 0}, {1, 1, 1}};
  CollisionBox inf_half{{0, 0, 0}, {INF_VALUE, 1, 1}};
  CollisionBox nan_axis{{8, 8, 8}, {1, 1, 1}, {Vec3{NA_N, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}}};
  EXPECT_EQ(store.replace_source("korvex", std::vector{nan_centre, inf_half, nan_axis},
                                 std::vector{tri({1, NA_N, 1}, {2, 1, 1}, {1, 2, 1})}),
            0u);
  // Nothing was stored, but the call still created the source, with no chunks and no refusals:
  // dropped shapes are not counted as refused.
  EXPECT_EQ(store.source_stats(), (std::vector<SourceStats>{{"korvex", 0, 0, 0, 0}}));
}

TEST(ReplaceSource, HugeShapesAreBoundedByTheChunkLimit) {
  CollisionStore store;
  // A small box far from the floor's centre, a floor two million units wide,
  // a box that covers every chunk key, and a triangle as large.
  const std::vector<CollisionBox> boxes{CollisionBox{{900000, 0, 900000}, {1, 1, 1}},
                                        CollisionBox{{0, -1, 0}, {1e6f, 1, 1e6f}},
                                        CollisionBox{{0, 0, 0}, {3e38f, 3e38f, 3e38f}}};
  const std::vector<Triangle> triangles{tri({-3e38f, 0, -3e38f}, {3e38f, 0, -3e38f}, {0, 0, 3e38f})};
  // The store starts empty, so each change is a chunk created and the two numbers must agree even
  // when the limit cuts the work short.
  const std::size_t changes = store.replace_source("korvex", boxes, triangles);
  const SourceStats stats = store.source_stats()[0];
  EXPECT_LE(stats.chunks, MAX_CHUNKS_PER_SOURCE);
  EXPECT_EQ(changes, stats.chunks);
  EXPECT_GT(stats.refused, 0u);
  // The small box's chunk also holds the floor and the giant box, although
  // both are far too large to scan whole.
  const auto far = store.chunk("korvex", chunk_of_point(Vec3{900000, 0, 900000}));
  ASSERT_TRUE(far);
  EXPECT_EQ(far->data.boxes.size(), 3u);
  // The chunk at the floor's centre was filled first.
  ASSERT_TRUE(store.chunk("korvex", ChunkKey{0, -1, 0}));
}

// Every chunk of a source with its version and fingerprint, and its refusals.
std::vector<std::tuple<int, int, int, std::uint64_t, std::uint64_t>> held_chunks(const CollisionStore& store,
                                                                                 std::string_view name) {
  // Gives a form two stores can be compared in with ==. Sorting takes out the order in which the
  // chunk container happens to iterate, and a source that does not exist gives an empty list.
  std::vector<std::tuple<int, int, int, std::uint64_t, std::uint64_t>> out;
  if (const CollisionSource* source = store.source(name))
    for (const auto& [key, chunk] : source->chunks)
      out.emplace_back(key.x, key.y, key.z, chunk.version, chunk.fingerprint);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ReplaceSource, RepeatingStandsForTheSameListsExactly) {
  // A source of at most three chunks, so that refusals settle over two calls.
  const CollisionLimits limits{3, MAX_TRIANGLES_PER_SOURCE};
  // With at most three chunks, `two` fits and `five`, one box in each of five chunks along x,
  // always has two that must be refused.
  const std::vector<CollisionBox> two{CollisionBox{{8, 8, 8}, {1, 1, 1}}, CollisionBox{{24, 8, 8}, {1, 1, 1}}};
  std::vector<CollisionBox> five;
  for (int x = 0; x < 5; ++x) five.push_back(CollisionBox{{float(x) * 16 + 8, 8, 8}, {1, 1, 1}});
  enum class Before { nothing, guest_chunk, source_removed };
  struct Step {
    const std::vector<CollisionBox>* boxes;
    Before before;
    bool repeats;  // whether the repeat may stand for the call
  };
  // Read top to bottom, since each step starts from the state the last one left. A replace without
  // refusals can be repeated at once; one with refusals can be repeated only after a further call
  // that changes nothing. A change by another route, such as a guest's put or a removal of the
  // source, ends the right to repeat.
  const Step steps[] = {
      // clang-format off
      {&two, Before::nothing, false},         // the first call creates the source
      {&two, Before::nothing, true},
      {&two, Before::nothing, true},
      {&five, Before::nothing, false},        // changes and refusals: not settled yet
      {&five, Before::nothing, false},        // changes nothing: settled from here on
      {&five, Before::nothing, true},
      {&five, Before::guest_chunk, false},    // a guest's chunk under the same name
      {&five, Before::nothing, false},
      {&five, Before::nothing, true},
      {&five, Before::source_removed, false},
      {&two, Before::nothing, false},
      {&two, Before::nothing, true},
      // clang-format on
  };
  // One store takes the shortcut whenever it is offered, the other does the full replace at each
  // step. Any difference in chunks, versions or counted refusals means that the shortcut does not
  // stand for the call.
  CollisionStore repeated(limits), replaced(limits);
  const std::vector<Triangle> guest{small()};
  const std::vector<CollisionBox>* last = nullptr;
  int at = 0;
  for (const Step& step : steps) {
    for (CollisionStore* store : {&repeated, &replaced}) {
      if (step.before == Before::guest_chunk) store->put_chunk("korvex", ChunkKey{0, 0, 0}, guest);
      if (step.before == Before::source_removed) store->remove_source("korvex");
    }
    // repeat_replace is given only a name and cannot see the lists, so its caller must know that
    // they are the same as last time. Comparing pointers is enough here because neither list is
    // modified. The && also matters: a repeat that returns true stands for a call, so it must not
    // run for other lists.
    const bool same = step.boxes == last;
    const bool repeats = same && repeated.repeat_replace("korvex");
    EXPECT_EQ(repeats, step.repeats) << at;
    if (!repeats) repeated.replace_source("korvex", *step.boxes, {});
    replaced.replace_source("korvex", *step.boxes, {});
    last = step.boxes;
    EXPECT_EQ(repeated.source_stats(), replaced.source_stats()) << at;
    EXPECT_EQ(held_chunks(repeated, "korvex"), held_chunks(replaced, "korvex")) << at;
    EXPECT_EQ(repeated.next_version(), replaced.next_version()) << at;
    ++at;
  }
  EXPECT_GT(repeated.source_stats()[0].refused, 0u);
  // Asking about an unknown source says no and must not create it as a side effect.
  EXPECT_FALSE(repeated.repeat_replace("never"));
  EXPECT_TRUE(repeated.sources().find("never") == repeated.sources().end());
}

TEST(ReplaceSource, ChunksTakeTheirVersionsInKeyOrder) {
  CollisionStore store;
  // Two boxes across corners where eight chunks meet: sixteen new chunks.
  const std::vector<CollisionBox> boxes{CollisionBox{{16, 16, 16}, {1, 1, 1}}, CollisionBox{{-16, 32, 0}, {1, 1, 1}}};
  ASSERT_EQ(store.replace_source("korvex", boxes, {}), 16u);
  std::vector<std::pair<ChunkKey, std::uint64_t>> held;
  for (const auto& [key, chunk] : store.source("korvex")->chunks) held.emplace_back(key, chunk.version);
  std::sort(held.begin(), held.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // The store is new and both boxes lie in separate chunks, so the sixteen chunks sorted by key
  // must carry exactly the versions 1 to 16. Fixed order makes versions repeatable, which the
  // comparisons between two stores in these tests rely on.
  for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(held[i].second, i + 1) << i;
}

// The host scene as a list of shapes, cut the way replace_source cuts them:
// each chunk's boxes and triangle pieces in list order.
struct Scene {
  std::vector<CollisionBox> boxes;
  std::vector<Triangle> triangles;
};
using Cut = std::map<ChunkKey, std::pair<std::vector<CollisionBox>, std::vector<Triangle>>>;

// Walks the lists once in order, so shapes that share a chunk land in it in list order. That order
// matters: the fingerprint depends on it.
Cut cut(const Scene& scene) {
  Cut out;
  for (const CollisionBox& box : scene.boxes)
    for (const ChunkKey& key : box_chunks(box).keys) out[key].first.push_back(box);
  for (const Triangle& t : scene.triangles)
    triangle_chunks(t, [&](const ChunkKey& key, std::span<const Triangle> pieces) {
      // Copied into the map, as a span only views memory that belongs to someone else.
      out[key].second.insert(out[key].second.end(), pieces.begin(), pieces.end());
    });
  return out;
}

// The chunks whose content differs between two cuts, as replace_chunks takes them.
std::vector<ChunkPieces> changed_chunks(const Cut& before, const Cut& after) {
  // A key that is new or differs is sent with its full content, and a key missing from `after`
  // with empty lists, which asks for its removal. The triangles in the result are views into
  // `after`, so that cut has to outlive the result.
  std::vector<ChunkPieces> out;
  for (const auto& [key, content] : after) {
    const auto was = before.find(key);
    if (was == before.end() || was->second != content) out.push_back({key, content.first, content.second});
  }
  for (const auto& [key, content] : before)
    if (!after.contains(key)) out.push_back({key, {}, {}});
  return out;
}

TEST(ReplaceChunks, ChangesTheChunksOfAShapeAsAWholeReplaceWould) {
  const CollisionLimits limits{6, MAX_TRIANGLES_PER_SOURCE};
  // A long triangle over three chunks in x, a crate, a ball that moves.
  const Triangle floor = tri({1, 1, 1}, {40, 1, 1}, {1, 1, 5});
  Scene scene{{CollisionBox{{8, 8, 8}, {1, 1, 1}}, CollisionBox{{20, 8, 8}, {1, 1, 1}}}, {floor}};
  struct Step {
    const char* what;
    std::function<void()> edit;
  };
  // The edits add up, as they all work on the one scene. After the insertion at the front the
  // crate is boxes[1] and the ball boxes[2], so the same index means another box before and after
  // that step.
  const Step steps[] = {
      {"the ball moves within its chunk", [&] { scene.boxes[1].centre.x = 21; }},
      {"the ball moves across a chunk's face", [&] { scene.boxes[1].centre.x = 32; }},
      {"a box is added before the others",
       [&] {
         scene.boxes.insert(scene.boxes.begin(), CollisionBox{{9, 9, 9}, {2, 2, 2}});
       }},
      {"the crate grows",
       [&] {
         scene.boxes[1].half = {3, 3, 3};
       }},
      {"a second triangle, in the floor's chunks",
       [&] {
         scene.triangles.push_back(tri({2, 2, 2}, {30, 2, 2}, {2, 2, 4}));
       }},
      {"the floor is removed", [&] { scene.triangles.erase(scene.triangles.begin()); }},
      {"a box turns",
       [&] {
         // A quarter turn of a cube about y: it covers the same space and the same chunks, and
         // only the stored axes differ. That still has to count as changed content.
         scene.boxes[0].axis = {Vec3{0, 0, 1}, Vec3{0, 1, 0}, Vec3{-1, 0, 0}};
       }},
      {"nothing changes", [] {}},
      {"everything goes", [&] { scene = {}; }},
  };
  // Both stores begin from the same whole replace, and from then on one gets only the changed
  // chunks and the other the full lists. The scene never covers more than three chunks, so the
  // limit of 6 refuses nothing and both ways can agree.
  CollisionStore store(limits), reference(limits);
  store.replace_source("korvex", scene.boxes, scene.triangles);
  reference.replace_source("korvex", scene.boxes, scene.triangles);
  Cut held = cut(scene);
  for (const Step& step : steps) {
    step.edit();
    const Cut now = cut(scene);
    const std::vector<ChunkPieces> changes = changed_chunks(held, now);
    // `held` is the cut from before the edit, so `changes` is just what this step altered. The
    // handed-over count must match the one a whole replace reports, and the versions must advance
    // alike.
    const std::optional<std::size_t> done = store.replace_chunks("korvex", changes);
    const std::size_t whole = reference.replace_source("korvex", scene.boxes, scene.triangles);
    ASSERT_TRUE(done) << step.what;
    EXPECT_EQ(*done, whole) << step.what;
    EXPECT_EQ(store.source_stats(), reference.source_stats()) << step.what;
    EXPECT_EQ(held_chunks(store, "korvex"), held_chunks(reference, "korvex")) << step.what;
    EXPECT_EQ(store.next_version(), reference.next_version()) << step.what;
    // Either store stands for the lists again.
    EXPECT_TRUE(store.repeat_replace("korvex")) << step.what;
    // Moves the baseline on; otherwise the next step would be compared with a scene the store no
    // longer holds.
    held = now;
  }
}

TEST(ReplaceChunks, RefusesWhatOnlyAWholeReplaceCanDo) {
  // Room for two chunks, with the source holding (0, 0, 0) at the start: one further chunk fits
  // and a second one does not.
  const CollisionLimits limits{2, MAX_TRIANGLES_PER_SOURCE};
  const std::vector<CollisionBox> one{CollisionBox{{8, 8, 8}, {1, 1, 1}}};
  const std::vector<CollisionBox> crates{CollisionBox{{24, 8, 8}, {1, 1, 1}}};
  const std::vector<CollisionBox> barrels{CollisionBox{{40, 8, 8}, {1, 1, 1}}};
  const ChunkPieces second{{1, 0, 0}, crates, {}};
  const ChunkPieces third{{2, 0, 0}, barrels, {}};
  const ChunkPieces emptied{{0, 0, 0}, {}, {}};
  const std::vector<Triangle> guest{small()};
  enum class Before { nothing, guest_chunk, refusals, none };
  struct Case {
    const char* what;
    Before before;
    std::vector<ChunkPieces> changes;
    bool done;
  };
  // The limit is checked on the net result and not in list order: adding two and emptying one
  // gives 1 + 2 - 1 = 2 and passes, although the emptied chunk is named last. A key named twice is
  // refused outright, even where both entries agree.
  const Case cases[] = {
      {"within the limit", Before::nothing, {second}, true},
      {"a source it never held", Before::none, {second}, false},
      {"a guest's chunk under the name", Before::guest_chunk, {second}, false},
      {"refusals not yet settled", Before::refusals, {second}, false},
      {"past the limit", Before::nothing, {second, third}, false},
      {"past the limit, but one chunk goes", Before::nothing, {second, third, emptied}, true},
      {"a key twice", Before::nothing, {second, second}, false},
  };
  for (const Case& c : cases) {
    CollisionStore store(limits);
    if (c.before != Before::none) store.replace_source("korvex", one, {});
    if (c.before == Before::guest_chunk) store.put_chunk("korvex", ChunkKey{0, 0, 0}, guest);
    if (c.before == Before::refusals) {
      // Three boxes in three chunks against a limit of two leave a refusal behind. A chunk handed
      // over now could free or take room that the refused one is waiting for, so the source must
      // first settle through a whole replace.
      std::vector<CollisionBox> three = one;
      three.insert(three.end(), {crates[0], barrels[0]});
      store.replace_source("korvex", three, {});
    }
    // Taken before the call because a refusal must be all or nothing: no chunk, no counter and no
    // version may move, so that the caller can fall back to a whole replace.
    const auto stats = store.source_stats();
    const auto chunks = held_chunks(store, "korvex");
    const std::uint64_t version = store.next_version();
    EXPECT_EQ(store.replace_chunks("korvex", c.changes).has_value(), c.done) << c.what;
    if (!c.done) {
      EXPECT_EQ(store.source_stats(), stats) << c.what;
      EXPECT_EQ(held_chunks(store, "korvex"), chunks) << c.what;
      EXPECT_EQ(store.next_version(), version) << c.what;
    }
  }
}

TEST(ReplaceChunks, AShapeTooLargeToScanWholeSaysSo) {
  EXPECT_TRUE(box_chunks(CollisionBox{{8, 8, 8}, {100, 1, 1}}).whole);
  // From 8 - 100 = -92 to 108 along x is key -6 to key 6, which makes 13; y and z run from 7 to 9
  // and stay in one chunk.
  EXPECT_EQ(box_chunks(CollisionBox{{8, 8, 8}, {100, 1, 1}}).keys.size(), 13u);
  const BoxChunks floor = box_chunks(CollisionBox{{0, -1, 0}, {1e6f, 1, 1e6f}});
  EXPECT_FALSE(floor.whole);
  EXPECT_LE(floor.keys.size(), MAX_CHUNKS_PER_SHAPE);
  // A shape that is not finite is cut into nothing.
  EXPECT_TRUE(box_chunks(CollisionBox{{NA_N, 0, 0}, {1, 1, 1}}).keys.empty());
  std::size_t visited = 0;
  EXPECT_FALSE(triangle_chunks(tri({-1e6f, 0, -1e6f}, {1e6f, 0, -1e6f}, {0, 0, 1e6f}),
                               [&](const ChunkKey&, std::span<const Triangle>) { ++visited; }));
  EXPECT_GT(visited, 0u);
  // A NaN corner gives no visits, and the call still returns true: nothing was left out for lack
  // of room. That differs from the large triangle above, which is visited in part and returns
  // false.
  EXPECT_TRUE(triangle_chunks(tri({1, NA_N, 1}, {2, 1, 1}, {1, 2, 1}),
                              [&](const ChunkKey&, std::span<const Triangle>) { ADD_FAILURE(); }));
}

}  // namespace
}  // namespace korvex_core::collision

namespace korvex_core::collision {
namespace {

// set_chunks, the host export's hand-over: named chunks set or removed, the
// rest removed when asked, new keys past the limit refused one by one
// (counted and handed back) after the call's removals freed their room, and
// the source marked as its caller's until another hand changes it.
TEST(SetChunks, SetsNamedChunksAndRefusesOnlyWhatTheLimitCantHold) {
  CollisionStore store(CollisionLimits{3, MAX_TRIANGLES_PER_SOURCE});
  const std::vector<Triangle> one{small()};
  auto piece = [&](int32_t x, bool empty = false) {
    // Each piece carries the same triangle from chunk (0, 0, 0) whatever its key. set_chunks
    // stores it as given, without the clipping that put_chunk does, so callers must hand over
    // pieces already cut to their chunk.
    return ChunkPieces{ChunkKey{x, 0, 0}, {}, empty ? std::span<const Triangle>() : std::span<const Triangle>(one)};
  };
  auto keys = [&] {
    std::vector<int32_t> out;
    for (const auto& [key, chunk] : store.source("korvex")->chunks) out.push_back(key.x);
    // The steps list x keys in ascending order, so the container's own order must not show.
    std::sort(out.begin(), out.end());
    return out;
  };
  struct Step {
    const char* what;
    std::vector<ChunkPieces> chunks;
    bool only_these;
    std::vector<int32_t> held;
    std::vector<int32_t> left_out;
    uint64_t refused;  // over the source's life
  };
  // Each step builds on the chunks and the refusal count of the one before. In the first, 4 is
  // listed first but left out, so room goes to new keys in key order and not in list order. In the
  // second, 1 leaves before 4 is tried, although it is listed after it. In the last, the three
  // held chunks go first, which makes room for both new ones.
  const Step steps[] = {
      {"four new keys, room for three", {piece(4), piece(1), piece(2), piece(3)}, true, {1, 2, 3}, {4}, 1},
      {"one removed frees room for a new one in the same call", {piece(4), piece(1, true)}, false, {2, 3, 4}, {}, 1},
      {"an unchanged chunk stays, a new key is refused", {piece(2), piece(5)}, false, {2, 3, 4}, {5}, 2},
      {"only these: the rest goes", {piece(5), piece(6)}, true, {5, 6}, {}, 2},
  };
  for (const Step& step : steps) {
    std::vector<ChunkKey> left_out;
    store.set_chunks("korvex", step.chunks, step.only_these, left_out);
    EXPECT_EQ(keys(), step.held) << step.what;
    std::vector<int32_t> xs;
    for (const ChunkKey& key : left_out) xs.push_back(key.x);
    EXPECT_EQ(xs, step.left_out) << step.what;
    EXPECT_EQ(store.source("korvex")->refused, step.refused) << step.what;
    EXPECT_TRUE(store.kept_by_caller("korvex")) << step.what;
  }
  // The triangle lies in chunk (0, 0, 0), so for key (9, 0, 0) clipping leaves nothing and no
  // chunk is added. The put still ends the caller's hold on the source: the mark follows who
  // wrote, not whether the content moved.
  store.put_chunk("korvex", ChunkKey{9, 0, 0}, one);
  EXPECT_FALSE(store.kept_by_caller("korvex"));
  EXPECT_FALSE(store.kept_by_caller("never"));
}

// triangle_chunks passes over the chunks a triangle's plane stays clear of
// and gives every other one the pieces clipping gives it: for triangles
// tilted every way, lying in chunk faces, far out and at random.
TEST(TriangleChunks, GivesEachChunkInItsBoundsWhatClippingGivesIt) {
  // Hand-picked cases for the plane test: flat and tilted planes, two that lie exactly in chunk
  // faces (y = 16 and x = 16), one near 1e6, where neighbouring floats are 1/16 apart, and one
  // with its corners on a line, which has no area.
  std::vector<Triangle> triangles = {
      tri({1, 1, 1}, {40, 1, 1}, {1, 1, 40}),         tri({0, 0, 0}, {48, 48, 0}, {0, 0, 48}),
      tri({0, 16, 0}, {64, 16, 0}, {0, 16, 64}),      tri({3, 5, 7}, {60, 33, 2}, {9, 61, 50}),
      tri({-30, -2, 5}, {31, 40, -20}, {2, -17, 33}), tri({1e6f, 3, 1e6f}, {1e6f + 90, 40, 1e6f}, {1e6f, 7, 1e6f + 70}),
      tri({16, 0, 0}, {16, 32, 0}, {16, 0, 32}),      tri({0, 0, 0}, {1, 1, 1}, {2, 2, 2}),
  };
  // A fixed seed, so that a failing triangle comes up again on the next run.
  std::mt19937 random(5);
  std::uniform_real_distribution<float> at(-40, 40);
  for (int i = 0; i < 200; ++i)
    triangles.push_back(tri({at(random), at(random), at(random)}, {at(random), at(random), at(random)},
                            {at(random), at(random), at(random)}));
  for (const Triangle& t : triangles) {
    std::map<ChunkKey, std::vector<Triangle>> got, want;
    ASSERT_TRUE(triangle_chunks(t, [&](const ChunkKey& key, std::span<const Triangle> pieces) {
      got[key].assign(pieces.begin(), pieces.end());
    }));
    // The expected result is built the slow way: clip the triangle against each chunk in its range
    // and keep those that yield pieces. Skipping chunks by the plane may save work but must not
    // change this map.
    const auto range = korvex_protocol::chunk_range(t);
    ASSERT_TRUE(range.has_value());
    for (int32_t x = range->lo.x; x <= range->hi.x; ++x)
      for (int32_t y = range->lo.y; y <= range->hi.y; ++y)
        for (int32_t z = range->lo.z; z <= range->hi.z; ++z) {
          std::vector<Triangle> pieces;
          if (korvex_protocol::clip_triangle_to_chunk(t, ChunkKey{x, y, z}, pieces) > 0)
            want[ChunkKey{x, y, z}] = pieces;
        }
    // Equal sizes, together with each wanted key being found below, mean that the two key sets are
    // the same. An extra chunk in `got` fails here.
    ASSERT_EQ(got.size(), want.size());
    for (const auto& [key, pieces] : want) {
      ASSERT_TRUE(got.contains(key));
      ASSERT_EQ(got[key].size(), pieces.size());
      // Compared as bytes and not with ==, because the chunk fingerprint hashes the stored bytes:
      // a -0.0 in place of 0.0 would pass as equal and yet change the fingerprint.
      for (std::size_t k = 0; k < pieces.size(); ++k)
        EXPECT_EQ(std::memcmp(&got[key][k], &pieces[k], sizeof(Triangle)), 0);
    }
  }
}

// Whether a shape of the host scene can be cut, and what cutting a triangle
// costs: at most the chunk keys a shape is cut into, however far it reaches.
TEST(ShapeFit, RefusesNonFiniteAndFarShapesAndBoundsATrianglesCut) {
  struct Case {
    const char* what;
    CollisionBox box;
    ShapeFit fit;
  };
  // Place and size are judged alike, and one bad value is enough. Infinity counts as not finite
  // and not as merely too far, while 1e30 is finite and therefore beyond reach; a half size of
  // 5000 is still accepted.
  const Case cases[] = {
      {"a crate", CollisionBox{{8, 8, 8}, {1, 1, 1}}, ShapeFit::fits},
      {"a floor of 10 km", CollisionBox{{0, 0, 0}, {5000, 0.5f, 5000}}, ShapeFit::fits},
      {"NaN size", CollisionBox{{0, 0, 0}, {NA_N, 1, 1}}, ShapeFit::not_finite},
      {"infinite place", CollisionBox{{INF_VALUE, 0, 0}, {1, 1, 1}}, ShapeFit::not_finite},
      {"1e30 size", CollisionBox{{0, 0, 0}, {1e30f, 1, 1}}, ShapeFit::beyond_reach},
      {"placed at 2e7", CollisionBox{{0, 2e7f, 0}, {1, 1, 1}}, ShapeFit::beyond_reach},
  };
  for (const Case& c : cases) EXPECT_EQ(box_fit(c.box), c.fit) << c.what;
  EXPECT_EQ(triangle_fit(small()), ShapeFit::fits);
  EXPECT_EQ(triangle_fit(tri({1, NA_N, 1}, {2, 1, 1}, {1, 2, 1})), ShapeFit::not_finite);
  EXPECT_EQ(triangle_fit(tri({1e30f, 1, 1}, {2, 1, 1}, {1, 2, 1})), ShapeFit::beyond_reach);
  EXPECT_EQ(triangle_chunk_visits(small()), 1u);
  // From 0 to 1000 is key 0 to key 62, 63 keys on x and on z, and y = 1 needs a single layer. The
  // count is the whole range around the triangle, including chunks past its slanted edge that
  // yield no pieces.
  EXPECT_EQ(triangle_chunk_visits(tri({0, 1, 0}, {1000, 1, 0}, {0, 1, 1000})), 63u * 63u);
  // The range of this one is far larger than a shape may be cut into, so the cost stops at the
  // cap. A triangle that is not finite costs nothing, as it is never cut.
  EXPECT_EQ(triangle_chunk_visits(tri({-1e9f, 0, -1e9f}, {1e9f, 0, -1e9f}, {0, 1e9f, 1e9f})), MAX_CHUNKS_PER_SHAPE);
  EXPECT_EQ(triangle_chunk_visits(tri({1, NA_N, 1}, {2, 1, 1}, {1, 2, 1})), 0u);
}

}  // namespace
}  // namespace korvex_core::collision
