// KorvexCollisionHub: owns the collision store that the guest views read and
// write. The views find it through the scene-tree group "korvex_collision_hub".
#pragma once

#include "godot/binding.hpp"
#include "korvex/core/collision.hpp"

namespace korvex_godot {

class KorvexCollisionHub : public godot::Extends<godot::Node3D> {
 public:
  explicit KorvexCollisionHub(godot::Node3D* base) : Extends(base) {}
  void ready() {}
  void input(godot::InputEvent*) {}
  void process(double) { ++process_steps_; }
  void exit_tree() {}

  korvex_core::collision::CollisionStore& store() { return store_; }

 private:
  korvex_core::collision::CollisionStore store_;
  uint64_t process_steps_ = 0;
  bool debug_view_shown_ = false;
};

// The group through which views find the hub.
inline constexpr const char* COLLISION_HUB_GROUP = "korvex_collision_hub";

// The first node of the hub group in the view's scene tree, when it is a
// hub of this library; none when the view is outside a tree.
KorvexCollisionHub* find_collision_hub(godot::Node* view);

}  // namespace korvex_godot
