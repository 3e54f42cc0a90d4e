// The rigid inverse: the tool's test camera, and a rotated camera whose
// inverse multiplied by itself is the identity.
#include <gtest/gtest.h>

#include <cmath>

#include "korvex/tooling/picture_lag/camera_math.hpp"

namespace korvex_tooling::picture_lag {
namespace {

Matrix4 multiply(const Matrix4& a, const Matrix4& b) {
  Matrix4 out{};
  for (int c = 0; c < 4; ++c) {
    for (int r = 0; r < 4; ++r) {
      float sum = 0;
      for (int k = 0; k < 4; ++k)
        sum += a[static_cast<std::size_t>(k * 4 + r)] * b[static_cast<std::size_t>(c * 4 + k)];
      out[static_cast<std::size_t>(c * 4 + r)] = sum;
    }
  }
  return out;
}

TEST(RigidInverse, TestCameraEyeAboveTheOrigin) {
  Matrix4 view{};
  view[0] = view[5] = view[10] = view[15] = 1.0f;
  view[13] = -1.7f;
  Matrix4 expected = view;
  expected[13] = 1.7f;
  EXPECT_EQ(rigid_inverse(view), expected);
}

TEST(RigidInverse, RotationAndTranslation) {
  const float a = 0.7f, c = std::cos(a), s = std::sin(a);
  // A turn about Y, then a translation.
  const Matrix4 m = {c, 0, -s, 0, 0, 1, 0, 0, s, 0, c, 0, 3, -2, 5, 1};
  const Matrix4 product = multiply(rigid_inverse(m), m);
  for (int i = 0; i < 16; ++i)
    EXPECT_NEAR(product[static_cast<std::size_t>(i)], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << i;
  EXPECT_EQ(rigid_inverse(m)[3], 0.0f);
  EXPECT_EQ(rigid_inverse(m)[15], 1.0f);
}

}  // namespace
}  // namespace korvex_tooling::picture_lag
