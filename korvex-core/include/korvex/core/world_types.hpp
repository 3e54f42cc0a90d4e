// The small world records the stores work on: points, rotations, triangles and
// mesh vertices, laid out as the guests send them.
#pragma once

#include <cstdint>

namespace korvex_core {

struct Vec3 {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  friend bool operator==(const Vec3&, const Vec3&) = default;
};

struct Quat {
  float x = 0.0f;
  float y = 0.0f;
  float z = 0.0f;
  float w = 1.0f;
  friend bool operator==(const Quat&, const Quat&) = default;
};

struct Triangle {
  Vec3 a;
  Vec3 b;
  Vec3 c;
  friend bool operator==(const Triangle&, const Triangle&) = default;
};

struct MeshVertex {
  Vec3 position;
  float u = 0.0f;
  float v = 0.0f;
  std::uint32_t color = 0;
  std::uint32_t normal_glow = 0;
  std::uint32_t flags = 0;
  friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};

static_assert(sizeof(Vec3) == 12);
static_assert(sizeof(Quat) == 16);
static_assert(sizeof(Triangle) == 36);
static_assert(sizeof(MeshVertex) == 32);

}  // namespace korvex_core
