#include "korvex/mock_guest/collision.hpp"

#include <cmath>
#include <map>
#include <tuple>

namespace korvex_mock_guest {
namespace {

constexpr double MAX_CELLS_PER_AXIS = 64;

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }
float coordinate(Vec3 v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Keeps the part of a convex polygon where sign * (coordinate - limit) <= 0.
std::vector<Vec3> clip(const std::vector<Vec3>& polygon, int axis, float limit, float sign) {
  std::vector<Vec3> out;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    Vec3 a = polygon[i], b = polygon[(i + 1) % polygon.size()];
    float da = sign * (coordinate(a, axis) - limit), db = sign * (coordinate(b, axis) - limit);
    if (da <= 0) out.push_back(a);
    if ((da < 0 && db > 0) || (da > 0 && db < 0)) {
      float t = da / (da - db);
      out.push_back(add(a, scale(add(b, scale(a, -1)), t)));
    }
  }
  return out;
}

}  // namespace

OrientedBox ramp_box(Vec3 centre) {
  return {centre, {2.5f, 0.2f, 1.25f}, {Vec3{0.978148f, -0.207912f, 0}, Vec3{0.207912f, 0.978148f, 0}, Vec3{0, 0, 1}}};
}

std::vector<Triangle> box_triangles(const OrientedBox& box) {
  std::vector<Triangle> out;
  out.reserve(12);
  for (int axis = 0; axis < 3; ++axis) {
    int u_axis = (axis + 1) % 3, v_axis = (axis + 2) % 3;
    float h[3] = {box.half.x, box.half.y, box.half.z};
    for (float side : {1.0f, -1.0f}) {
      Vec3 centre = add(box.centre, scale(box.axes[axis], side * h[axis]));
      Vec3 u = scale(box.axes[u_axis], h[u_axis] * side);
      Vec3 v = scale(box.axes[v_axis], h[v_axis]);
      Vec3 c00 = add(centre, add(scale(u, -1), scale(v, -1))), c10 = add(centre, add(u, scale(v, -1)));
      Vec3 c11 = add(centre, add(u, v)), c01 = add(centre, add(scale(u, -1), v));
      out.push_back({c00, c10, c11});
      out.push_back({c00, c11, c01});
    }
  }
  return out;
}

std::vector<korvex_protocol::CollisionChunk> chunk_triangles(const std::vector<Triangle>& triangles) {
  using Cell = std::tuple<std::int32_t, std::int32_t, std::int32_t>;
  const float size = korvex_protocol::kChunkSize;
  std::map<Cell, std::size_t> index_of;
  std::vector<korvex_protocol::CollisionChunk> chunks;
  for (const Triangle& t : triangles) {
    if (!finite(t.a) || !finite(t.b) || !finite(t.c)) continue;
    std::int32_t low[3], high[3];
    bool too_wide = false;
    for (int axis = 0; axis < 3; ++axis) {
      float values[3] = {coordinate(t.a, axis), coordinate(t.b, axis), coordinate(t.c, axis)};
      double lo = std::floor(std::fmin(values[0], std::fmin(values[1], values[2])) / size);
      double hi = std::floor(std::fmax(values[0], std::fmax(values[1], values[2])) / size);
      if (hi - lo >= MAX_CELLS_PER_AXIS || lo < INT32_MIN || hi > INT32_MAX) too_wide = true;
      low[axis] = too_wide ? 0 : static_cast<std::int32_t>(lo);
      high[axis] = too_wide ? 0 : static_cast<std::int32_t>(hi);
    }
    if (too_wide) continue;
    for (std::int32_t cx = low[0]; cx <= high[0]; ++cx) {
      for (std::int32_t cy = low[1]; cy <= high[1]; ++cy) {
        for (std::int32_t cz = low[2]; cz <= high[2]; ++cz) {
          std::vector<Vec3> polygon{t.a, t.b, t.c};
          const std::int32_t cell[3] = {cx, cy, cz};
          for (int axis = 0; axis < 3 && polygon.size() >= 3; ++axis) {
            polygon = clip(polygon, axis, static_cast<float>(cell[axis]) * size, -1.0f);
            polygon = clip(polygon, axis, static_cast<float>(cell[axis] + 1) * size, 1.0f);
          }
          if (polygon.size() < 3) continue;
          auto [found, fresh] = index_of.try_emplace(Cell{cx, cy, cz}, chunks.size());
          if (fresh) {
            korvex_protocol::CollisionChunk chunk;
            chunk.chunk_x = cx;
            chunk.chunk_y = cy;
            chunk.chunk_z = cz;
            chunk.size = size;
            chunks.push_back(std::move(chunk));
          }
          auto& list = chunks[found->second].triangles;
          for (std::size_t k = 1; k + 1 < polygon.size(); ++k) list.push_back({polygon[0], polygon[k], polygon[k + 1]});
        }
      }
    }
  }
  for (auto& chunk : chunks) chunk.triangle_count = static_cast<std::uint32_t>(chunk.triangles.size());
  return chunks;
}

}  // namespace korvex_mock_guest
