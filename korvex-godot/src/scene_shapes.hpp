// The host scene's collision shapes as local boxes: the bounds that the
// entity registry gives a scene entity, and the boxes that the collision
// hub exports for the scene's colliders.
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

// The box of a box, sphere, cylinder, capsule or convex polygon shape (the
// round ones by their bounding box); none for any other shape, a convex
// polygon without points, or no shape.
std::optional<LocalBox> shape_local_box(const godot::Shape3D* shape);

}  // namespace korvex_godot
