// The math value types: Vector2, Vector3, Quaternion, Basis, Transform3D, Color,
// and the integer Vector2i and Rect2i.
// real_t is a 32-bit float, as in the engine's default build.
#pragma once

#include <cmath>
#include <cstdint>

namespace godot {

using real_t = float;

// Equality is exact in each component, with no tolerance, so results of rounding arithmetic may
// compare unequal.
struct Vector2 {
  real_t x = 0, y = 0;
  Vector2() = default;
  Vector2(real_t x_, real_t y_) : x(x_), y(y_) {}
  bool operator==(const Vector2&) const = default;
};

struct Vector3 {
  real_t x = 0, y = 0, z = 0;
  Vector3() = default;
  Vector3(real_t x_, real_t y_, real_t z_) : x(x_), y(y_), z(z_) {}
  // Index 0 is x, 1 is y, and any other value gives z without a range check.
  real_t& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  const real_t& operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vector3 operator*(real_t s) const { return {x * s, y * s, z * s}; }
  Vector3 operator-() const { return {-x, -y, -z}; }
  real_t dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  // The order of operands matters: (1, 0, 0) cross (0, 1, 0) is (0, 0, 1), and swapping them flips
  // the sign.
  Vector3 cross(const Vector3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  real_t length() const { return std::sqrt(dot(*this)); }
  bool operator==(const Vector3&) const = default;
};

// The default, with w at 1, is the identity rotation. The constructor stores its values as given
// and does not normalize them.
struct Quaternion {
  real_t x = 0, y = 0, z = 0, w = 1;
  Quaternion() = default;
  Quaternion(real_t x_, real_t y_, real_t z_, real_t w_) : x(x_), y(y_), z(z_), w(w_) {}
  bool operator==(const Quaternion&) const = default;
};

// A 3x3 matrix stored by rows; its columns are the x, y and z axes.
struct Basis {
  // Starts as the identity, so a default basis leaves vectors unchanged.
  Vector3 rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Basis() = default;
  Basis(const Vector3& r0, const Vector3& r1, const Vector3& r2) : rows{r0, r1, r2} {}
  // Indexing gives a row, not an axis: b[0][2] is the x component of the z axis. Use get_column
  // for a whole axis.
  Vector3& operator[](int r) { return rows[r]; }
  const Vector3& operator[](int r) const { return rows[r]; }
  // Gathers one component from each row into a copy, so changing the result does not change the
  // basis; set_column writes an axis back.
  Vector3 get_column(int c) const { return {rows[0][c], rows[1][c], rows[2][c]}; }
  void set_column(int c, const Vector3& v) {
    rows[0][c] = v.x;
    rows[1][c] = v.y;
    rows[2][c] = v.z;
  }
  real_t determinant() const;
  Basis transposed() const;
  Basis inverse() const;
  Basis operator*(const Basis& o) const;
  // Each row's dot product gives one component, which equals the sum of the axes scaled by v.x,
  // v.y and v.z.
  Vector3 xform(const Vector3& v) const { return {rows[0].dot(v), rows[1].dot(v), rows[2].dot(v)}; }
  bool operator==(const Basis& o) const { return rows[0] == o.rows[0] && rows[1] == o.rows[1] && rows[2] == o.rows[2]; }
};

struct Transform3D {
  Basis basis;
  Vector3 origin;
  Transform3D() = default;
  Transform3D(const Basis& b, const Vector3& o) : basis(b), origin(o) {}
  Transform3D affine_inverse() const;
  Transform3D operator*(const Transform3D& o) const;
  // The basis applies first and the origin is added afterwards, unscaled. With a basis that
  // doubles and an origin of (10, 0, 0), the point (1, 0, 0) becomes (12, 0, 0).
  Vector3 xform(const Vector3& v) const { return basis.xform(v) + origin; }
  bool operator==(const Transform3D&) const = default;
};

struct Vector2i {
  int32_t x = 0, y = 0;
  Vector2i() = default;
  Vector2i(int32_t x_, int32_t y_) : x(x_), y(y_) {}
  bool operator==(const Vector2i&) const = default;
};

struct Rect2i {
  Vector2i position;
  Vector2i size;
  Rect2i() = default;
  // The last two values are a size, not the opposite corner: (10, 20, 30, 40) starts at (10, 20)
  // and reaches to (40, 60).
  Rect2i(int32_t x, int32_t y, int32_t width, int32_t height) : position(x, y), size(width, height) {}
  bool operator==(const Rect2i&) const = default;
};

// Opaque black by default. Components are stored without clamping, so values above 1 are kept.
struct Color {
  float r = 0, g = 0, b = 0, a = 1;
  Color() = default;
  Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
  bool operator==(const Color&) const = default;
};

}  // namespace godot
