// Rigid inverse of a column-major 4 x 4 matrix.
#include "korvex/core/picture_lag/camera_math.hpp"

namespace korvex_core::picture_lag {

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

}  // namespace korvex_core::picture_lag
