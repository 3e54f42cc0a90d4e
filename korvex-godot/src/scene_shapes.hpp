// The host scene's collision shapes as local boxes: the bounds that the
// entity registry gives a scene entity, and the boxes that the collision
// hub exports for the scene's colliders. The class of a shape is looked up
// apart from its values, so that a walk that meets the same shape every frame
// can remember the class and still read the values afresh.
#pragma once

#include <optional>

#include "godot/math.hpp"
#include "godot/scene3d.hpp"

namespace korvex_godot {

// A box in a shape's own frame.
struct LocalBox {
  godot::Vector3 centre;
  godot::Vector3 half_extents;
  bool operator==(const LocalBox&) const = default;
};

// The shape classes the scene's colliders are read by; `other` for every
// class that gives neither a box nor faces.
enum class ShapeKind : unsigned char { concave, box, sphere, cylinder, capsule, convex, other };

// The first of the classes above that the shape is.
ShapeKind shape_kind(const godot::Shape3D& shape);

// The box of a shape of that kind (as shape_local_box reads it); `kind` must
// be the shape's own.
std::optional<LocalBox> local_box_of(const godot::Shape3D& shape, ShapeKind kind);

// The box of a box, sphere, cylinder, capsule or convex polygon shape (the
// round ones by their bounding box); none for any other shape, a convex
// polygon without points, or no shape.
std::optional<LocalBox> shape_local_box(const godot::Shape3D* shape);

}  // namespace korvex_godot
