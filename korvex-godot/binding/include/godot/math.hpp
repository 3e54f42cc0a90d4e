// The engine's math value types at the engine's own layout (the 64-bit build
// with 32-bit reals): each is checked against the sizes and member offsets of
// the engine's API description (godot/gen/layout.hpp), so that a value passes
// to and from the engine as it lies in memory.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "godot/gen/layout.hpp"

namespace godot {

using real_t = float;

// Adding a member or a virtual function to this or any type below that changes its size stops the
// build at the asserts that end the header. The members start at zero, so a default-constructed
// value is never uninitialized memory.
struct Vector2 {
  real_t x = 0, y = 0;
  Vector2() = default;
  Vector2(real_t x_, real_t y_) : x(x_), y(y_) {}
  // Compares member by member and exactly, with no tolerance: results that differ only by rounding
  // are unequal, and a NaN component makes a value unequal even to itself.
  bool operator==(const Vector2&) const = default;
};

struct Vector2i {
  int32_t x = 0, y = 0;
  Vector2i() = default;
  Vector2i(int32_t x_, int32_t y_) : x(x_), y(y_) {}
  bool operator==(const Vector2i&) const = default;
};

// Holds a corner and an extent, not two corners: Rect2(10, 20, 30, 40) reaches from (10, 20) to
// (40, 60). Nothing here normalizes a negative size.
struct Rect2 {
  Vector2 position;
  Vector2 size;
  Rect2() = default;
  Rect2(const Vector2& position_, const Vector2& size_) : position(position_), size(size_) {}
  Rect2(real_t x, real_t y, real_t width, real_t height) : position(x, y), size(width, height) {}
  bool operator==(const Rect2&) const = default;
};

struct Rect2i {
  Vector2i position;
  Vector2i size;
  Rect2i() = default;
  Rect2i(int32_t x, int32_t y, int32_t width, int32_t height) : position(x, y), size(width, height) {}
  bool operator==(const Rect2i&) const = default;
};

struct Vector3 {
  real_t x = 0, y = 0, z = 0;
  Vector3() = default;
  Vector3(real_t x_, real_t y_, real_t z_) : x(x_), y(y_), z(z_) {}
  // Index 0 gives x, 1 gives y and every other value gives z, with no range check. It returns a
  // reference because Basis::set_column writes through it.
  real_t& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
  const real_t& operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }
  Vector3 operator+(const Vector3& o) const { return {x + o.x, y + o.y, z + o.z}; }
  Vector3 operator-(const Vector3& o) const { return {x - o.x, y - o.y, z - o.z}; }
  Vector3 operator*(real_t s) const { return {x * s, y * s, z * s}; }
  Vector3 operator-() const { return {-x, -y, -z}; }
  real_t dot(const Vector3& o) const { return x * o.x + y * o.y + z * o.z; }
  // Right-handed order, so swapping the operands flips the sign: (1, 0, 0) cross (0, 1, 0) gives
  // (0, 0, 1).
  Vector3 cross(const Vector3& o) const { return {y * o.z - z * o.y, z * o.x - x * o.z, x * o.y - y * o.x}; }
  real_t length() const { return std::sqrt(dot(*this)); }
  bool operator==(const Vector3&) const = default;
};

struct Vector3i {
  int32_t x = 0, y = 0, z = 0;
  Vector3i() = default;
  Vector3i(int32_t x_, int32_t y_, int32_t z_) : x(x_), y(y_), z(z_) {}
  bool operator==(const Vector3i&) const = default;
};

// Has no constructors, so it stays an aggregate: Projection fills its columns with plain brace
// lists in x, y, z, w order.
struct Vector4 {
  real_t x = 0, y = 0, z = 0, w = 0;
  bool operator==(const Vector4&) const = default;
};

struct Vector4i {
  int32_t x = 0, y = 0, z = 0, w = 0;
  bool operator==(const Vector4i&) const = default;
};

// Stored by columns, unlike Basis: the first two are the axes and the third is the origin. The
// default is the identity.
struct Transform2D {
  Vector2 columns[3] = {{1, 0}, {0, 1}, {0, 0}};
  bool operator==(const Transform2D& o) const {
    return columns[0] == o.columns[0] && columns[1] == o.columns[1] && columns[2] == o.columns[2];
  }
};

struct Plane {
  Vector3 normal;
  real_t d = 0;
  bool operator==(const Plane&) const = default;
};

// w starts at 1, which makes the default the identity rotation; an all-zero quaternion would be no
// rotation at all.
struct Quaternion {
  real_t x = 0, y = 0, z = 0, w = 1;
  Quaternion() = default;
  Quaternion(real_t x_, real_t y_, real_t z_, real_t w_) : x(x_), y(y_), z(z_), w(w_) {}
  bool operator==(const Quaternion&) const = default;
};

struct AABB {
  Vector3 position;
  Vector3 size;
  bool operator==(const AABB&) const = default;
};

// A 3x3 matrix stored by rows; its columns are the x, y and z axes.
struct Basis {
  Vector3 rows[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  Basis() = default;
  Basis(const Vector3& r0, const Vector3& r1, const Vector3& r2) : rows{r0, r1, r2} {}
  // Gives a row, not an axis, so b[r][c] reads row first; use get_column for an axis.
  Vector3& operator[](int r) { return rows[r]; }
  const Vector3& operator[](int r) const { return rows[r]; }
  // Gathers one component from each row: with rows (1, 2, 3), (4, 5, 6), (7, 8, 9), column 1 is
  // (2, 5, 8).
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
  // Matrix times column vector: each result component is one row's dot product with v. This equals
  // the sum of the columns scaled by v.x, v.y and v.z, so (1, 0, 0) maps to column 0.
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
  // The basis applies first and the origin is added after, so the origin is not scaled or rotated:
  // with a basis that doubles and origin (1, 0, 0), the point (3, 0, 0) goes to (7, 0, 0). To
  // transform a direction, use basis.xform alone.
  Vector3 xform(const Vector3& v) const { return basis.xform(v) + origin; }
  bool operator==(const Transform3D&) const = default;
};

// Stored by columns like Transform2D, so columns[c] is a column where Basis's [r] is a row. The
// default is the identity.
struct Projection {
  Vector4 columns[4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
};

struct Color {
  // The channels are float rather than real_t, so they keep their width whatever real_t is. Alpha
  // starts at 1, so a default color is opaque black.
  float r = 0, g = 0, b = 0, a = 1;
  Color() = default;
  Color(float r_, float g_, float b_, float a_ = 1) : r(r_), g(g_), b(b_), a(a_) {}
  bool operator==(const Color&) const = default;
};

// The engine's layout, from its own description.
static_assert(sizeof(Vector2) == layout::SIZE_Vector2 && offsetof(Vector2, y) == layout::OFFSET_Vector2_y);
static_assert(sizeof(Vector2i) == layout::SIZE_Vector2i && offsetof(Vector2i, y) == layout::OFFSET_Vector2i_y);
static_assert(sizeof(Rect2) == layout::SIZE_Rect2 && offsetof(Rect2, size) == layout::OFFSET_Rect2_size);
static_assert(sizeof(Rect2i) == layout::SIZE_Rect2i && offsetof(Rect2i, size) == layout::OFFSET_Rect2i_size);
static_assert(sizeof(Vector3) == layout::SIZE_Vector3 && offsetof(Vector3, z) == layout::OFFSET_Vector3_z);
static_assert(sizeof(Vector3i) == layout::SIZE_Vector3i && offsetof(Vector3i, z) == layout::OFFSET_Vector3i_z);
static_assert(sizeof(Vector4) == layout::SIZE_Vector4 && offsetof(Vector4, w) == layout::OFFSET_Vector4_w);
static_assert(sizeof(Vector4i) == layout::SIZE_Vector4i && offsetof(Vector4i, w) == layout::OFFSET_Vector4i_w);
// Only the size can be compared for a type that is a single array; whether its entries are rows or
// columns is not checked here and rests on the code above.
static_assert(sizeof(Transform2D) == layout::SIZE_Transform2D);
static_assert(sizeof(Plane) == layout::SIZE_Plane && offsetof(Plane, d) == layout::OFFSET_Plane_d);
static_assert(sizeof(Quaternion) == layout::SIZE_Quaternion && offsetof(Quaternion, w) == layout::OFFSET_Quaternion_w);
static_assert(sizeof(AABB) == layout::SIZE_AABB && offsetof(AABB, size) == layout::OFFSET_AABB_size);
static_assert(sizeof(Basis) == layout::SIZE_Basis);
static_assert(sizeof(Transform3D) == layout::SIZE_Transform3D &&
              offsetof(Transform3D, origin) == layout::OFFSET_Transform3D_origin);
static_assert(sizeof(Projection) == layout::SIZE_Projection);
static_assert(sizeof(Color) == layout::SIZE_Color && offsetof(Color, a) == layout::OFFSET_Color_a);

}  // namespace godot
