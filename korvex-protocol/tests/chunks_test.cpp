// Chunk keys, bounds and ranges, clipping, cutting a triangle into chunks, and
// the triangles of a box's surface.
#include "korvex/protocol/chunks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

namespace korvex_protocol {
namespace {

constexpr float NA_N = std::numeric_limits<float>::quiet_NaN();
constexpr float INF_VALUE = std::numeric_limits<float>::infinity();
constexpr std::int32_t MAX_VALUE = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t MIN_VALUE = std::numeric_limits<std::int32_t>::min();

Triangle tri(Vec3 a, Vec3 b, Vec3 c) { return Triangle{a, b, c}; }

// A small triangle inside chunk (0, 0, 0), shifted by `d` along x.
Triangle small(float d = 0.0f) { return tri({1 + d, 1, 1}, {2 + d, 1, 1}, {1 + d, 2, 1}); }

TEST(ChunkCoordinate, RoundsDownAndSaturates) {
  struct Case {
    float in;
    std::int32_t out;
  };
  const Case cases[] = {{0.0f, 0},
                        {-0.0f, 0},
                        {15.99f, 0},
                        {16.0f, 1},
                        {-0.01f, -1},
                        {-0.5f, -1},
                        {-16.0f, -1},
                        {-16.5f, -2},
                        {NA_N, 0},
                        {1e12f, MAX_VALUE},
                        {-1e12f, MIN_VALUE},
                        {INF_VALUE, MAX_VALUE},
                        {-INF_VALUE, MIN_VALUE},
                        {34359738368.0f, MAX_VALUE},
                        {-34359738368.0f, MIN_VALUE}};
  for (const Case& c : cases) {
    EXPECT_EQ(chunk_coordinate(c.in), c.out) << c.in;
    EXPECT_EQ(chunk_of_point(Vec3{c.in, c.in, c.in}), (ChunkKey{c.out, c.out, c.out})) << c.in;
  }
  EXPECT_EQ(chunk_of_point(Vec3{-1, 17, 40}), (ChunkKey{-1, 1, 2}));
}

TEST(ChunkBounds, IsSixteenTimesTheKey) {
  const ChunkBounds b = chunk_bounds(ChunkKey{-1, 0, 2});
  EXPECT_EQ(b.min, (Vec3{-16, 0, 32}));
  EXPECT_EQ(b.max, (Vec3{0, 16, 48}));
}

TEST(ChunkRange, SkipsNonFiniteAndCountsHugeRangesWithoutOverflow) {
  EXPECT_FALSE(chunk_range(Triangle{{NA_N, 0, 0}, {1, 1, 1}, {2, 2, 2}}));
  EXPECT_FALSE(chunk_range(Triangle{{0, 0, 0}, {INF_VALUE, 1, 1}, {2, 2, 2}}));
  auto huge = chunk_range(Triangle{{-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}, {0, 0, 0}});
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->count(), std::numeric_limits<std::uint64_t>::max());
  auto one = chunk_range(Triangle{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->count(), 1u);
  auto across = chunk_range(Triangle{{-1, 0, 0}, {16, 40, 0}, {0, 0, 16}});
  ASSERT_TRUE(across);
  EXPECT_EQ(across->lo, (ChunkKey{-1, 0, 0}));
  EXPECT_EQ(across->hi, (ChunkKey{1, 2, 1}));
  EXPECT_EQ(across->count(), 3u * 3u * 2u);
  EXPECT_EQ((ChunkRange{{1, 0, 0}, {0, 0, 0}}).count(), 0u);  // empty
  // One whole axis is 2^32 keys; two overflow u64 and saturate.
  EXPECT_EQ((ChunkRange{{MIN_VALUE, 0, 0}, {MAX_VALUE, 0, 0}}).count(), std::uint64_t{1} << 32);
  EXPECT_EQ((ChunkRange{{MIN_VALUE, MIN_VALUE, 0}, {MAX_VALUE, MAX_VALUE, 0}}).count(),
            std::numeric_limits<std::uint64_t>::max());
}

TEST(TriangleHasArea, ThresholdOnTheCrossProduct) {
  EXPECT_TRUE(triangle_has_area(small()));
  EXPECT_FALSE(triangle_has_area(tri({0, 0, 0}, {1, 0, 0}, {2, 0, 0})));
  EXPECT_FALSE(triangle_has_area(tri({0, 0, 0}, {1e-5f, 0, 0}, {0, 1e-5f, 0})));  // |w|² = 1e-20
  EXPECT_TRUE(triangle_has_area(tri({0, 0, 0}, {1e-4f, 0, 0}, {0, 1e-4f, 0})));   // |w|² = 1e-16
}

TEST(ClipTriangleToBox, KeepsDropsOrCuts) {
  const Vec3 min{0, 0, 0};
  const Vec3 max{16, 16, 16};
  struct Case {
    const char* what;
    Triangle in;
    std::size_t pieces;
  };
  const Case cases[] = {
      {"inside", small(), 1},
      {"lying on a face of the box", tri({16, 1, 1}, {16, 5, 1}, {16, 1, 5}), 1},
      {"wholly outside", tri({20, 1, 1}, {21, 1, 1}, {20, 2, 1}), 0},
      {"touching from outside along an edge", tri({16, 0, 0}, {16, 16, 0}, {20, 8, 0}), 0},
      {"touching from outside at a point", tri({16, 8, 8}, {20, 8, 8}, {20, 9, 8}), 0},
      {"one NaN coordinate", tri({1, NA_N, 1}, {2, 1, 1}, {1, 2, 1}), 0},
      {"an infinite coordinate", tri({1, 1, 1}, {INF_VALUE, 1, 1}, {1, 2, 1}), 0},
      {"degenerate inside (a line)", tri({1, 1, 1}, {2, 2, 2}, {3, 3, 3}), 0},
      {"degenerate inside (a point)", tri({1, 1, 1}, {1, 1, 1}, {1, 1, 1}), 0},
      {"one corner past the max x plane", tri({10, 1, 1}, {20, 1, 1}, {10, 10, 1}), 2},
      {"two corners past the max x plane", tri({20, 1, 1}, {10, 1, 1}, {20, 10, 1}), 1},
      {"huge coordinates across the box", tri({-1e30f, 8, 8}, {1e30f, 8, 8}, {0, 8, 1e30f}), 2},
  };
  for (const Case& c : cases) {
    const auto out = clip_triangle_to_box(c.in, min, max);
    EXPECT_EQ(out.size(), c.pieces) << c.what;
    for (const Triangle& t : out) {
      EXPECT_TRUE(triangle_has_area(t)) << c.what;
      for (const Vec3& p : {t.a, t.b, t.c}) {
        for (float v : {p.x, p.y, p.z}) {
          EXPECT_GE(v, -1e-3f) << c.what;
          EXPECT_LE(v, 16 + 1e-3f) << c.what;
        }
      }
    }
  }
  EXPECT_EQ(clip_triangle_to_box(small(), min, max), std::vector<Triangle>{small()});
}

TEST(ClipTriangleToBox, HugeCoordinatesStillCutExactlyAtThePlanes) {
  // Corners 1e30 away: computed naively, the crossings lose all precision.
  const Triangle huge = tri({-1e30f, 8, 8}, {1e30f, 8, 8}, {0, 8, 1e30f});
  EXPECT_EQ(clip_triangle_to_box(huge, {0, 0, 0}, {16, 16, 16}),
            (std::vector<Triangle>{tri({0, 8, 8}, {16, 8, 8}, {16, 8, 16}), tri({0, 8, 8}, {16, 8, 16}, {0, 8, 16})}));
  EXPECT_EQ(
      clip_triangle_to_box(huge, {16, 0, 0}, {32, 16, 16}),
      (std::vector<Triangle>{tri({16, 8, 8}, {32, 8, 8}, {32, 8, 16}), tri({16, 8, 8}, {32, 8, 16}, {16, 8, 16})}));
}

TEST(ClipTriangleToBox, ATriangleAcrossTwoChunksIsCutAtTheSharedFace) {
  // Crosses x = 16: one corner in chunk 0, two in chunk 1.
  const Triangle t = tri({8, 4, 4}, {24, 4, 4}, {24, 12, 4});
  const ChunkBounds left = chunk_bounds(ChunkKey{0, 0, 0});
  const ChunkBounds right = chunk_bounds(ChunkKey{1, 0, 0});
  const auto in_left = clip_triangle_to_box(t, left.min, left.max);
  const auto in_right = clip_triangle_to_box(t, right.min, right.max);
  EXPECT_EQ(in_left.size(), 1u);   // a triangle
  EXPECT_EQ(in_right.size(), 2u);  // a quadrilateral as two fan triangles
  auto area = [](const Triangle& x) {
    const double ux = x.b.x - x.a.x, uy = x.b.y - x.a.y, vx = x.c.x - x.a.x, vy = x.c.y - x.a.y;
    return std::fabs(ux * vy - uy * vx) / 2;
  };
  double total = 0;
  for (const auto& p : in_left) total += area(p);
  for (const auto& p : in_right) total += area(p);
  EXPECT_NEAR(total, area(t), 1e-4);
}

TEST(ClipTriangleToChunk, SplitsATriangleAtTheChunkBoundary) {
  const Triangle t{{8, 1, 1}, {24, 1, 1}, {8, 2, 1}};
  std::vector<Triangle> low, high;
  const std::size_t in_low = clip_triangle_to_chunk(t, {0, 0, 0}, low);
  const std::size_t in_high = clip_triangle_to_chunk(t, {1, 0, 0}, high);
  EXPECT_EQ(in_low, low.size());
  EXPECT_EQ(in_high, high.size());
  ASSERT_FALSE(low.empty());
  ASSERT_FALSE(high.empty());
  for (const auto& piece : low) {
    for (const auto* p : {&piece.a, &piece.b, &piece.c}) EXPECT_LE(p->x, 16.0f);
  }
  for (const auto& piece : high) {
    for (const auto* p : {&piece.a, &piece.b, &piece.c}) EXPECT_GE(p->x, 16.0f);
  }
}

TEST(ClipTriangleToChunk, ACornerOnTheBoundaryGivesNothing) {
  // Only the corner (16, 1, 1) lies in chunk 1: a piece without area, which no chunk keeps.
  std::vector<Triangle> out;
  EXPECT_EQ(clip_triangle_to_chunk(Triangle{{16, 1, 1}, {10, 1, 1}, {10, 2, 1}}, {1, 0, 0}, out), 0u);
  EXPECT_TRUE(out.empty());
}

TEST(ClipTriangleToChunk, PiecesStayInTheWidenedBoxAtTheEndsOfTheKeyRange) {
  // The chunks at the ends of the i32 range have boxes of zero width on x in
  // single precision (16 is below a float step there).
  for (const std::int32_t key : {MAX_VALUE, MIN_VALUE}) {
    const float x = static_cast<float>(key) * CHUNK_SIZE;
    std::vector<Triangle> out;
    clip_triangle_to_chunk(tri({x, 0, 0}, {x, 10, 0}, {x, 0, 10}), {key, 0, 0}, out);
    ASSERT_EQ(out.size(), 1u) << key;
    EXPECT_EQ(out[0], tri({x, 0, 0}, {x, 10, 0}, {x, 0, 10}));
    // Reaching past the chunk on y: cut to the chunk there, still in the plane.
    out.clear();
    clip_triangle_to_chunk(tri({x, -20, 1}, {x, 30, 1}, {x, 1, 12}), {key, 0, 0}, out);
    ASSERT_FALSE(out.empty()) << key;
    for (const Triangle& t : out) {
      for (const Vec3& p : {t.a, t.b, t.c}) {
        EXPECT_EQ(p.x, x) << key;
        EXPECT_GE(p.y, -clip_tolerance(0)) << key;
        EXPECT_LE(p.y, 16 + clip_tolerance(16)) << key;
      }
    }
    // Across the plane of the chunk: only a line lies in it, which no chunk keeps.
    out.clear();
    EXPECT_EQ(clip_triangle_to_chunk(tri({x - 1e7f, 0, 0}, {x + 1e7f, 10, 0}, {x, 0, 10}), {key, 0, 0}, out), 0u);
  }
}

TEST(ClipTriangleToChunk, APieceClippedAgainComesBackUnchanged) {
  // The host clips what a guest sent to the chunk it was sent for; a piece the
  // guest cut must come back as it was. Crossings next to a corner inside the
  // tolerance band, and coordinates far out where a float step is coarse, are
  // where rounding to single precision could carry a point out of the box.
  struct Case {
    Triangle in;
    ChunkKey first;  // of the 8 × 8 × 8 keys looked at
  };
  const Case cases[] = {
      {tri({1, 1, 15.9999f}, {30, 1, 16.0001f}, {1, 9, 16}), {0, 0, 0}},
      {tri({8, 1, 1}, {24, 1, 1}, {8, 2, 1}), {0, 0, 0}},
      {tri({-20, 3, 7}, {40, 18, -9}, {5, -30, 33}), {-2, -2, -1}},
      {tri({15.99999f, 0.5f, 3}, {16.00001f, 15.5f, 3}, {40, 8, 3.5f}), {0, 0, 0}},
      {tri({999980.f, -2000001.f, 299980.f}, {1000020.f, -2000001.f, 299980.f}, {1000020.f, -1999999.f, 300020.f}),
       {62498, -125001, 18748}},
      {tri({1.5e7f, -1.5e7f, 0}, {1.5e7f + 48, -1.5e7f, 0}, {1.5e7f, -1.5e7f + 48, 8}), {937500, -937500, 0}},
      {tri({-1e30f, 8, 8}, {1e30f, 8, 8}, {0, 8, 1e30f}), {-2, 0, -1}},
  };
  for (const Case& c : cases) {
    std::size_t pieces = 0;
    for (std::int32_t x = c.first.x; x < c.first.x + 8; ++x) {
      for (std::int32_t y = c.first.y; y < c.first.y + 8; ++y) {
        for (std::int32_t z = c.first.z; z < c.first.z + 8; ++z) {
          std::vector<Triangle> once;
          clip_triangle_to_chunk(c.in, {x, y, z}, once);
          for (const Triangle& piece : once) {
            std::vector<Triangle> twice;
            clip_triangle_to_chunk(piece, {x, y, z}, twice);
            EXPECT_EQ(twice, std::vector<Triangle>{piece}) << x << " " << y << " " << z;
          }
          pieces += once.size();
        }
      }
    }
    EXPECT_GT(pieces, 0u);
  }
}

// Collects what cut_triangle hands out, per chunk.
std::map<ChunkKey, std::vector<Triangle>> cut(const Triangle& t, TriangleCut* outcome = nullptr) {
  std::map<ChunkKey, std::vector<Triangle>> chunks;
  const TriangleCut result = cut_triangle(t, [&](const ChunkKey& key, std::span<const Triangle> pieces) {
    EXPECT_FALSE(pieces.empty());
    EXPECT_FALSE(chunks.contains(key)) << "a chunk visited twice";
    chunks[key].assign(pieces.begin(), pieces.end());
  });
  if (outcome) *outcome = result;
  return chunks;
}

TEST(CutTriangle, VisitsEachChunkWithPiecesOnce) {
  struct Case {
    const char* what;
    Triangle in;
    TriangleCut outcome;
    std::vector<ChunkKey> keys;
  };
  const Case cases[] = {
      {"inside one chunk", small(), TriangleCut::cut, {{0, 0, 0}}},
      {"across x = 16", tri({8, 1, 1}, {24, 1, 1}, {8, 2, 1}), TriangleCut::cut, {{0, 0, 0}, {1, 0, 0}}},
      {"a corner touching chunk 1", tri({16, 1, 1}, {10, 1, 1}, {10, 2, 1}), TriangleCut::cut, {{0, 0, 0}}},
      {"lying on the face x = 16", tri({16, 1, 1}, {16, 5, 1}, {16, 1, 5}), TriangleCut::cut, {{1, 0, 0}}},
      {"negative, across zero on y",
       tri({-4, -4, -4}, {-2, 4, -4}, {-4, -4, -2}),
       TriangleCut::cut,
       {{-1, -1, -1}, {-1, 0, -1}}},
      {"zero area", tri({8, 8, 8}, {24, 24, 24}, {40, 40, 40}), TriangleCut::cut, {}},
      {"not finite", tri({NA_N, 1, 1}, {2, 1, 1}, {1, 2, 1}), TriangleCut::not_finite, {}},
      {"infinite", tri({1, 1, 1}, {2, -INF_VALUE, 1}, {1, 2, 1}), TriangleCut::not_finite, {}},
      {"past the cap on chunks",
       tri({-1e9f, 0, -1e9f}, {1e9f, 0, -1e9f}, {0, 0, 1e9f}),
       TriangleCut::too_many_chunks,
       {}},
      {"at the last key",
       tri({34359738368.0f, 0, 0}, {34359738368.0f, 10, 0}, {34359738368.0f, 0, 10}),
       TriangleCut::cut,
       {{MAX_VALUE, 0, 0}}},
  };
  for (const Case& c : cases) {
    TriangleCut outcome{};
    const auto chunks = cut(c.in, &outcome);
    EXPECT_EQ(outcome, c.outcome) << c.what;
    std::vector<ChunkKey> keys;
    for (const auto& [key, pieces] : chunks) keys.push_back(key);
    EXPECT_EQ(keys, c.keys) << c.what;
  }
}

TEST(CutTriangle, TheCapCountsTheChunksOfTheBoundingBox) {
  // 64 × 1 × 64 = 4096 keys is the most one triangle may touch; 65 × 64 is refused.
  TriangleCut outcome{};
  EXPECT_FALSE(cut(tri({0, 0, 0}, {1023, 0, 0}, {0, 1, 1023}), &outcome).empty());
  EXPECT_EQ(outcome, TriangleCut::cut);
  EXPECT_TRUE(cut(tri({0, 0, 0}, {1039, 0, 0}, {0, 1, 1023}), &outcome).empty());
  EXPECT_EQ(outcome, TriangleCut::too_many_chunks);
}

TEST(CutTriangle, ThePiecesCoverTheTriangleOnce) {
  // Corners away from every chunk boundary: the pieces of all chunks together
  // have the triangle's area, with no gap and no overlap.
  auto area = [](const Triangle& x) {
    const double ux = double{x.b.x} - x.a.x, uy = double{x.b.y} - x.a.y, uz = double{x.b.z} - x.a.z;
    const double vx = double{x.c.x} - x.a.x, vy = double{x.c.y} - x.a.y, vz = double{x.c.z} - x.a.z;
    const double wx = uy * vz - uz * vy, wy = uz * vx - ux * vz, wz = ux * vy - uy * vx;
    return std::sqrt(wx * wx + wy * wy + wz * wz) / 2;
  };
  const Triangle cases[] = {tri({-20, 3, 7}, {40, 18, -9}, {5, -30, 33}), tri({1, 1, 1}, {250, 2, 3}, {5, 3, 250}),
                            tri({-1000.5f, 7, 7}, {-900.5f, 9, 9}, {-950.5f, 70, 9})};
  for (const Triangle& t : cases) {
    const auto chunks = cut(t);
    double total = 0;
    for (const auto& [key, in_chunk] : chunks) {
      for (const Triangle& piece : in_chunk) total += area(piece);
    }
    EXPECT_GT(chunks.size(), 4u);
    EXPECT_NEAR(total, area(t), area(t) * 1e-5);
  }
}

TEST(BoxTriangles, CornersAndFaceOrder) {
  const auto triangles = box_triangles(Vec3{0, 0, 0}, Vec3{1, 1, 1});
  EXPECT_EQ(triangles[0], tri({1, -1, -1}, {1, 1, -1}, {1, 1, 1}));
  EXPECT_EQ(triangles[2].a, (Vec3{-1, -1, -1}));  // corner 0
  EXPECT_EQ(triangles[4].c, (Vec3{1, 1, 1}));     // corner 7
  // Every face's normal points outward, along +x, −x, +y, −y, +z, −z.
  const Vec3 outward[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 12; ++i) {
    const Triangle& t = triangles[i];
    const Vec3 u{t.b.x - t.a.x, t.b.y - t.a.y, t.b.z - t.a.z}, v{t.c.x - t.a.x, t.c.y - t.a.y, t.c.z - t.a.z};
    const Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    const Vec3 o = outward[i / 2];
    EXPECT_GT(n.x * o.x + n.y * o.y + n.z * o.z, 0) << i;
  }
}

TEST(BoxTriangles, HalfSizesAlongEachAxis) {
  const auto t = box_triangles(Vec3{8, 8, 8}, Vec3{1, 2, 3});
  // +x face first: corners 1, 3, 7 and 1, 7, 5.
  EXPECT_EQ(t[0], tri({9, 6, 5}, {9, 10, 5}, {9, 10, 11}));
  EXPECT_EQ(t[1], tri({9, 6, 5}, {9, 10, 11}, {9, 6, 11}));
  // −z face last: corners 0, 2, 3 and 0, 3, 1.
  EXPECT_EQ(t[10], tri({7, 6, 5}, {7, 10, 5}, {9, 10, 5}));
  EXPECT_EQ(t[11], tri({7, 6, 5}, {9, 10, 5}, {9, 6, 5}));
  // Turned a quarter about y: axis 0 is −z, axis 2 is +x.
  const auto turned = box_triangles(Vec3{0, 0, 0}, Vec3{1, 2, 3}, {Vec3{0, 0, -1}, Vec3{0, 1, 0}, Vec3{1, 0, 0}});
  EXPECT_EQ(turned[0].a, (Vec3{-3, -2, -1}));  // corner 1: +axis 0, −axis 1, −axis 2
}

}  // namespace
}  // namespace korvex_protocol
