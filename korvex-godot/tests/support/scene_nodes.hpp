// The scenes the cases in the engine build for the collision hub and the
// entity registry, from the helpers below: a node of a class placed under a
// parent, a collision shape node with its shape, a box shape of a size, and
// the changes a case makes to its scene between frames, in tables (what each
// is, and the edit).
#pragma once

#include <functional>

#include "godot/node.hpp"
#include "godot/scene3d.hpp"

namespace korvex_godot::engine_testing {

// A new node of the class at `at`, the last child of `parent`.
template <class T>
T* add_node(godot::Node* parent, godot::Vector3 at = {}) {
  auto* node = new T;
  node->set_position(at);
  parent->add_child(node);
  return node;
}

// A new collision shape node with the shape at `at`, the last child of
// `parent`.
inline godot::CollisionShape3D* add_shape(godot::Node* parent, const godot::Ref<godot::Shape3D>& shape,
                                          godot::Vector3 at = {}) {
  auto* node = new godot::CollisionShape3D;
  node->set_shape(shape);
  node->set_position(at);
  parent->add_child(node);
  return node;
}

// A new box shape of the size.
inline godot::Ref<godot::Shape3D> box_of(godot::Vector3 size) {
  godot::Ref<godot::BoxShape3D> box = godot::Ref<godot::BoxShape3D>::make();
  box->set_size(size);
  return godot::Ref<godot::Shape3D>(box.ptr());
}

// One change a case makes to its scene between frames.
struct SceneChange {
  const char* what;
  std::function<void()> edit;
};

}  // namespace korvex_godot::engine_testing
