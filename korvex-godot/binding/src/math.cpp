// The math types' arithmetic that is more than one line.
#include "godot/math.hpp"

namespace godot {

// Expands along the first column. A diagonal of 2, 3, 4 gives 2 * (3 * 4) = 24.
real_t Basis::determinant() const {
  return rows[0][0] * (rows[1][1] * rows[2][2] - rows[2][1] * rows[1][2]) -
         rows[1][0] * (rows[0][1] * rows[2][2] - rows[2][1] * rows[0][2]) +
         rows[2][0] * (rows[0][1] * rows[1][2] - rows[1][1] * rows[0][2]);
}

// The constructor takes rows, so passing columns swaps the two.
Basis Basis::transposed() const { return Basis(get_column(0), get_column(1), get_column(2)); }

// Cofactors, transposed, over the determinant. For a diagonal of 2, 4, 5: co[0] = 20, det = 40,
// and the first cell is 20 / 40 = 0.5.
Basis Basis::inverse() const {
  real_t co[3] = {rows[1][1] * rows[2][2] - rows[1][2] * rows[2][1], rows[1][2] * rows[2][0] - rows[1][0] * rows[2][2],
                  rows[1][0] * rows[2][1] - rows[1][1] * rows[2][0]};
  real_t det = rows[0][0] * co[0] + rows[0][1] * co[1] + rows[0][2] * co[2];
  // Only an exact zero gives the all-zero basis; a tiny determinant still divides.
  if (det == 0) return Basis(Vector3(), Vector3(), Vector3());
  real_t s = 1.0f / det;
  return Basis(Vector3(co[0] * s, (rows[0][2] * rows[2][1] - rows[0][1] * rows[2][2]) * s,
                       (rows[0][1] * rows[1][2] - rows[0][2] * rows[1][1]) * s),
               Vector3(co[1] * s, (rows[0][0] * rows[2][2] - rows[0][2] * rows[2][0]) * s,
                       (rows[0][2] * rows[1][0] - rows[0][0] * rows[1][2]) * s),
               Vector3(co[2] * s, (rows[0][1] * rows[2][0] - rows[0][0] * rows[2][1]) * s,
                       (rows[0][0] * rows[1][1] - rows[0][1] * rows[1][0]) * s));
}

Basis Basis::operator*(const Basis& o) const {
  Basis out;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out.rows[r][c] = rows[r].dot(o.get_column(c));
  return out;
}

// Undoes p = B * x + origin. With a scale of 2 and origin (4, 0, 0), the inverse has scale 0.5 and
// origin (-2, 0, 0).
Transform3D Transform3D::affine_inverse() const {
  Basis inv = basis.inverse();
  return Transform3D(inv, inv.xform(-origin));
}

// The right-hand transform applies first, so its origin passes through this one.
Transform3D Transform3D::operator*(const Transform3D& o) const { return Transform3D(basis * o.basis, xform(o.origin)); }

}  // namespace godot
