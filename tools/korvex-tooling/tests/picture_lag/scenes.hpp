// Small scenes the picture-lag tests draw themselves: cameras turned about Y
// and moved, a textured sky seen by direction only, a textured wall with
// depth, and a floor of two triangles.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "korvex/tooling/picture_lag/camera_math.hpp"
#include "korvex/tooling/picture_lag/grids.hpp"
#include "korvex/core/world_types.hpp"

namespace korvex_tooling::picture_lag::testing {

using korvex_core::Vec3;

// A camera turned by `yaw` degrees about Y and `pitch` degrees about its own
// X axis, standing at `position`.
inline HistoryCamera camera(std::uint64_t id, float yaw, Vec3 position = {}, float pitch = 0.0f) {
  const float a = yaw * 0.017453292f, b = pitch * 0.017453292f;
  const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b);
  // Columns: X = (ca, 0, -sa); Y and Z turned by the pitch about X.
  const Vec3 x{ca, 0, -sa};
  const Vec3 y{sa * sb, cb, ca * sb};
  const Vec3 z{sa * cb, -sb, ca * cb};
  return HistoryCamera{
      {x.x, x.y, x.z, 0, y.x, y.y, y.z, 0, z.x, z.y, z.z, 0, position.x, position.y, position.z, 1}, id, 70.0f};
}

// The ray of a picture's point (u across, v down, 0 to 1) with a forward
// component of 1.
inline Vec3 ray_of(const HistoryCamera& c, float u, float v, float aspect) {
  const float L = std::tan(c.fov_degrees * 0.017453292f * 0.5f);
  const float x = (2 * u - 1) * L * aspect, y = (1 - 2 * v) * L;
  const auto& w = c.world;
  return {w[0] * x + w[4] * y - w[8], w[1] * x + w[5] * y - w[9], w[2] * x + w[6] * y - w[10]};
}

// Grey levels of a sky with a pattern by direction.
inline float sky(Vec3 d) {
  const float yaw = std::atan2(d.x, -d.z), pitch = std::atan2(d.y, std::hypot(d.x, d.z));
  return 128.0f + 60.0f * std::sin(yaw * 20.0f) + 50.0f * std::cos(pitch * 17.0f);
}

// A wall at z = WALL_Z with a pattern by place; the view depth of each ray.
inline constexpr float WALL_Z = -20.0f;
inline float wall(Vec3 p) { return 128.0f + 60.0f * std::sin(p.x * 1.3f) + 50.0f * std::cos(p.y * 1.7f); }

struct Drawn {
  LumaGrid grid;
  std::vector<float> depths;
};

// The grid of m x n cells that `c` sees: the sky, or the wall with depths.
inline Drawn draw(const HistoryCamera& c, std::uint32_t m, std::uint32_t n, float aspect, bool with_wall) {
  Drawn out;
  out.grid.columns = m;
  out.grid.rows = n;
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < m; ++j) {
      const Vec3 d = ray_of(c, (j + 0.5f) / m, (i + 0.5f) / n, aspect);
      if (!with_wall) {
        out.grid.values.push_back(sky(d));
        continue;
      }
      const float t = (WALL_Z - c.world[14]) / d.z;
      const Vec3 p{c.world[12] + d.x * t, c.world[13] + d.y * t, WALL_Z};
      out.grid.values.push_back(wall(p));
      out.depths.push_back(t);
    }
  }
  return out;
}

}  // namespace korvex_tooling::picture_lag::testing
