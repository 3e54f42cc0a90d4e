// Rigid inverse of a column-major 4 x 4 matrix, and the angle between two
// cameras' view axes.
#include "korvex/tooling/picture_lag/camera_math.hpp"

#include <algorithm>
#include <cmath>

namespace korvex_tooling::picture_lag {

Matrix4 rigid_inverse(const Matrix4& m) {
  // Element (row r, column c) lies at c * 4 + r.
  auto at = [&m](int r, int c) { return m[static_cast<std::size_t>(c * 4 + r)]; };
  Matrix4 out{};
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) out[static_cast<std::size_t>(c * 4 + r)] = at(c, r);
  }
  for (int r = 0; r < 3; ++r) {
    out[static_cast<std::size_t>(12 + r)] = -(at(0, r) * at(0, 3) + at(1, r) * at(1, 3) + at(2, r) * at(2, 3));
  }
  out[15] = 1.0f;
  return out;
}

float view_angle_degrees(const Matrix4& a, const Matrix4& b) {
  const float dot = a[8] * b[8] + a[9] * b[9] + a[10] * b[10];
  const float length_a = std::sqrt(a[8] * a[8] + a[9] * a[9] + a[10] * a[10]);
  const float length_b = std::sqrt(b[8] * b[8] + b[9] * b[9] + b[10] * b[10]);
  const float cosine = std::clamp(dot / std::max(length_a * length_b, 1e-12f), -1.0f, 1.0f);
  return std::acos(cosine) * 57.29578f;
}

}  // namespace korvex_tooling::picture_lag
