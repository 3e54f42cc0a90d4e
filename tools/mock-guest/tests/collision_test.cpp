/*
 * Checks the ramp's collision triangles by their geometry, not against listed vertices: each
 * normal must point away from the box centre, and the areas must add up to the surface of the box.
 */
#include <gtest/gtest.h>

#include <cmath>
#include "korvex/mock_guest/collision.hpp"

namespace korvex_mock_guest {
namespace {

// Half the length of the cross product of two edges, so the winding of the triangle does not
// matter here.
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
    // Only the sign counts, so the normal is not normalised; swapping two corners of a triangle
    // would turn it negative.
    EXPECT_GT(n.x * mid.x + n.y * mid.y + n.z * mid.z, 0.0f);  // the centre is at the origin
  }
  // 2 (5 x 0.4 + 5 x 2.5 + 0.4 x 2.5)
  EXPECT_NEAR(total, 31.0f, 1e-3f);
}

}  // namespace
}  // namespace korvex_mock_guest
