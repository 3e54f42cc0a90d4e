#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include "korvex/mock_guest/collision.hpp"

namespace korvex_mock_guest {
namespace {

float area(const Triangle& t) {
  Vec3 u{t.b.x - t.a.x, t.b.y - t.a.y, t.b.z - t.a.z}, v{t.c.x - t.a.x, t.c.y - t.a.y, t.c.z - t.a.z};
  Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
  return 0.5f * std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
}

TEST(Collision, RampBoxHasTwelveOutwardTrianglesCoveringItsSurface) {
  OrientedBox box = ramp_box({0, 0, 0});
  auto triangles = box_triangles(box);
  ASSERT_EQ(triangles.size(), 12u);
  float total = 0;
  for (const Triangle& t : triangles) {
    total += area(t);
    Vec3 u{t.b.x - t.a.x, t.b.y - t.a.y, t.b.z - t.a.z}, v{t.c.x - t.a.x, t.c.y - t.a.y, t.c.z - t.a.z};
    Vec3 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x};
    Vec3 mid{(t.a.x + t.b.x + t.c.x) / 3, (t.a.y + t.b.y + t.c.y) / 3, (t.a.z + t.b.z + t.c.z) / 3};
    EXPECT_GT(n.x * mid.x + n.y * mid.y + n.z * mid.z, 0.0f);  // the centre is at the origin
  }
  // 2 (5 x 0.4 + 5 x 2.5 + 0.4 x 2.5)
  EXPECT_NEAR(total, 31.0f, 1e-3f);
}

TEST(Collision, TrianglesAreCutAtChunkBorders) {
  // The ramp astride x = 0 and z = 0 lies in four cells; the pieces keep the whole area.
  auto triangles = box_triangles(ramp_box({0, 5, 0}));
  auto chunks = chunk_triangles(triangles);
  ASSERT_EQ(chunks.size(), 4u);
  float total = 0;
  for (const auto& chunk : chunks) {
    EXPECT_EQ(chunk.size, 16.0f);
    EXPECT_EQ(chunk.chunk_y, 0);
    EXPECT_EQ(chunk.triangle_count, chunk.triangles.size());
    for (const Triangle& t : chunk.triangles) {
      total += area(t);
      for (Vec3 p : {t.a, t.b, t.c}) {
        EXPECT_GE(p.x, chunk.chunk_x * 16.0f - 1e-4f);
        EXPECT_LE(p.x, (chunk.chunk_x + 1) * 16.0f + 1e-4f);
        EXPECT_GE(p.z, chunk.chunk_z * 16.0f - 1e-4f);
        EXPECT_LE(p.z, (chunk.chunk_z + 1) * 16.0f + 1e-4f);
      }
    }
  }
  EXPECT_NEAR(total, 31.0f, 1e-3f);
}

TEST(Collision, UnusableTrianglesAreLeftOut) {
  float nan = std::numeric_limits<float>::quiet_NaN();
  std::vector<Triangle> triangles{{{0, 0, 0}, {nan, 0, 0}, {0, 1, 0}}, {{0, 0, 0}, {1e9f, 0, 0}, {0, 1, 0}}};
  EXPECT_TRUE(chunk_triangles(triangles).empty());
}

}  // namespace
}  // namespace korvex_mock_guest
