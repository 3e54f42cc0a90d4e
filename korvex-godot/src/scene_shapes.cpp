// Engine shapes to local boxes; the first class a shape is decides.
#include "scene_shapes.hpp"

#include <algorithm>

namespace korvex_godot {

// Reduces a collision shape to a box in the shape's own frame in two steps: shape_kind finds the
// class by casts, then local_box_of reads the current size through an unchecked cast to that
// class. shape_local_box joins the two. No state is kept, so a changed shape gives its new box at
// the next call.
ShapeKind shape_kind(const godot::Shape3D& shape) {
  using namespace godot;
  auto* object = const_cast<Shape3D*>(&shape);
  if (Object_cast<ConcavePolygonShape3D>(object)) return ShapeKind::concave;
  if (Object_cast<BoxShape3D>(object)) return ShapeKind::box;
  if (Object_cast<SphereShape3D>(object)) return ShapeKind::sphere;
  if (Object_cast<CylinderShape3D>(object)) return ShapeKind::cylinder;
  if (Object_cast<CapsuleShape3D>(object)) return ShapeKind::capsule;
  if (Object_cast<ConvexPolygonShape3D>(object)) return ShapeKind::convex;
  return ShapeKind::other;
}

std::optional<LocalBox> local_box_of(const godot::Shape3D& shape, ShapeKind kind) {
  using namespace godot;
  switch (kind) {
    // The size is in whole edge lengths: (2, 4, 6) becomes half extents (1, 2, 3).
    case ShapeKind::box: return LocalBox{{}, static_cast<const BoxShape3D&>(shape).get_size() * 0.5f};
    case ShapeKind::sphere: {
      const float r = static_cast<const SphereShape3D&>(shape).get_radius();
      return LocalBox{{}, {r, r, r}};
    }
    case ShapeKind::cylinder: {
      const auto& cylinder = static_cast<const CylinderShape3D&>(shape);
      const float r = cylinder.get_radius();
      return LocalBox{{}, {r, cylinder.get_height() * 0.5f, r}};
    }
    // Godot's capsule height includes the round ends, so the radius is not added to it: radius 0.5
    // and height 2 give (0.5, 1, 0.5).
    case ShapeKind::capsule: {
      const auto& capsule = static_cast<const CapsuleShape3D&>(shape);
      const float r = capsule.get_radius();
      return LocalBox{{}, {r, capsule.get_height() * 0.5f, r}};
    }
    case ShapeKind::convex: {
      const PackedVector3Array points = static_cast<const ConvexPolygonShape3D&>(shape).get_points();
      // The seeds below read points[0], which needs at least one point.
      if (points.is_empty()) return std::nullopt;
      Vector3 lo = points[0], hi = points[0];
      for (const Vector3& p : points)
        for (int axis = 0; axis < 3; ++axis) {
          lo[axis] = std::min(lo[axis], p[axis]);
          hi[axis] = std::max(hi[axis], p[axis]);
        }
      // The points need not surround the origin, so the centre can differ from zero: 0 to 4 on x
      // gives centre 2 and half extent 2.
      return LocalBox{(lo + hi) * 0.5f, (hi - lo) * 0.5f};
    }
    case ShapeKind::concave:
    case ShapeKind::other: break;
  }
  return std::nullopt;
}

std::optional<LocalBox> shape_local_box(const godot::Shape3D* shape) {
  if (!shape) return std::nullopt;
  return local_box_of(*shape, shape_kind(*shape));
}

}  // namespace korvex_godot
