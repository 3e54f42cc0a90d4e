// Engine shapes to local boxes; the first class a shape is decides.
#include "scene_shapes.hpp"

#include <algorithm>

namespace korvex_godot {

std::optional<LocalBox> shape_local_box(const godot::Shape3D* shape) {
  using namespace godot;
  if (!shape) return std::nullopt;
  auto* object = const_cast<Shape3D*>(shape);
  if (auto* box = Object_cast<BoxShape3D>(object)) return LocalBox{{}, box->get_size() * 0.5f};
  if (auto* sphere = Object_cast<SphereShape3D>(object)) {
    float r = sphere->get_radius();
    return LocalBox{{}, {r, r, r}};
  }
  if (auto* cylinder = Object_cast<CylinderShape3D>(object)) {
    float r = cylinder->get_radius();
    return LocalBox{{}, {r, cylinder->get_height() * 0.5f, r}};
  }
  if (auto* capsule = Object_cast<CapsuleShape3D>(object)) {
    float r = capsule->get_radius();
    return LocalBox{{}, {r, capsule->get_height() * 0.5f, r}};
  }
  if (auto* convex = Object_cast<ConvexPolygonShape3D>(object)) {
    const auto& points = convex->get_points().data;
    if (points.empty()) return std::nullopt;
    Vector3 lo = points.front(), hi = points.front();
    for (const Vector3& p : points)
      for (int axis = 0; axis < 3; ++axis) {
        lo[axis] = std::min(lo[axis], p[axis]);
        hi[axis] = std::max(hi[axis], p[axis]);
      }
    return LocalBox{(lo + hi) * 0.5f, (hi - lo) * 0.5f};
  }
  return std::nullopt;
}

}  // namespace korvex_godot
