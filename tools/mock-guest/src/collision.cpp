#include "korvex/mock_guest/collision.hpp"

namespace korvex_mock_guest {
namespace {

Vec3 add(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 scale(Vec3 v, float s) { return {v.x * s, v.y * s, v.z * s}; }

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

}  // namespace korvex_mock_guest
