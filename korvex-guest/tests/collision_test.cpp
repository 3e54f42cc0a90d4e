// Chunk ranges, clipping and box triangles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvex/guest/collision.hpp"

namespace korvex_guest::collision {
namespace {

// Pins down the arithmetic that assigns triangles to 16-unit chunks: the chunk number of a
// coordinate, the range of chunks a triangle spans, the clipping to one chunk and the order of a
// box's triangles. The cases sit on borders, at limits and on values that aren't finite.
TEST(ChunkCoordinate, FloorsAndSaturates) {
  // Truncating would put -0.01 in chunk 0. 1e12 / 16 is 6.25e10, past 32 bits, so it stops at the
  // limit.
  struct Case {
    float v;
    std::int32_t want;
  } cases[] = {{0.0f, 0}, {15.99f, 0}, {16.0f, 1}, {-0.01f, -1}, {-16.0f, -1}, {-16.5f, -2},
               {1e12f, std::numeric_limits<std::int32_t>::max()}, {-1e12f, std::numeric_limits<std::int32_t>::min()}};
  for (const auto& c : cases) EXPECT_EQ(chunk_coordinate(c.v), c.want) << c.v;
}

TEST(ChunkRange, SkipsNonFiniteAndCountsHugeRangesWithoutOverflow) {
  EXPECT_FALSE(chunk_range(Triangle{{NAN, 0, 0}, {1, 1, 1}, {2, 2, 2}}));
  EXPECT_FALSE(chunk_range(Triangle{{0, 0, 0}, {INFINITY, 1, 1}, {2, 2, 2}}));
  auto huge = chunk_range(Triangle{{-1e30f, -1e30f, -1e30f}, {1e30f, 1e30f, 1e30f}, {0, 0, 0}});
  ASSERT_TRUE(huge);
  // Each axis spans 2^32 chunks, and their product, 2^96, is held at the 64-bit maximum.
  EXPECT_EQ(huge->count(), std::numeric_limits<std::uint64_t>::max());
  auto one = chunk_range(Triangle{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}});
  ASSERT_TRUE(one);
  EXPECT_EQ(one->count(), 1u);
}

TEST(ClipToChunk, SplitsATriangleAtTheChunkBoundary) {
  const Triangle t{{8, 1, 1}, {24, 1, 1}, {8, 2, 1}};
  std::vector<Triangle> low, high;
  clip_to_chunk(t, {0, 0, 0}, low);
  clip_to_chunk(t, {1, 0, 0}, high);
  ASSERT_FALSE(low.empty());
  ASSERT_FALSE(high.empty());
  for (const auto& piece : low) {
    // Both sides may include x = 16 itself, where the cut runs.
    for (const auto* p : {&piece.a, &piece.b, &piece.c}) EXPECT_LE(p->x, 16.0f);
  }
  for (const auto& piece : high) {
    for (const auto* p : {&piece.a, &piece.b, &piece.c}) EXPECT_GE(p->x, 16.0f);
  }
}

TEST(ClipToChunk, ACornerOnTheBoundaryGivesOneZeroAreaTriangle) {
  std::vector<Triangle> out;
  clip_to_chunk(Triangle{{16, 1, 1}, {10, 1, 1}, {10, 2, 1}}, {1, 0, 0}, out);
  // Clipping keeps the touching point as a triangle with three equal corners.
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].a, (Vec3{16, 1, 1}));
  EXPECT_EQ(out[0].b, (Vec3{16, 1, 1}));
  EXPECT_EQ(out[0].c, (Vec3{16, 1, 1}));
}

TEST(AxisBoxTriangles, FacesInOrder) {
  // The corners are centre plus or minus half: x 7 to 9, y 6 to 10, z 5 to 11.
  auto t = axis_box_triangles({8, 8, 8}, {1, 2, 3});
  // +x face first: (+,-,-) (+,+,-) (+,+,+), then (+,-,-) (+,+,+) (+,-,+).
  EXPECT_EQ(t[0].a, (Vec3{9, 6, 5}));
  EXPECT_EQ(t[0].b, (Vec3{9, 10, 5}));
  EXPECT_EQ(t[0].c, (Vec3{9, 10, 11}));
  EXPECT_EQ(t[1].c, (Vec3{9, 6, 11}));
  // -z face last: (+,-,-) (-,-,-) (-,+,-) and (+,-,-) (-,+,-) (+,+,-).
  EXPECT_EQ(t[11].a, (Vec3{9, 6, 5}));
  EXPECT_EQ(t[11].b, (Vec3{7, 10, 5}));
  EXPECT_EQ(t[11].c, (Vec3{9, 10, 5}));
}

}  // namespace
}  // namespace korvex_guest::collision
