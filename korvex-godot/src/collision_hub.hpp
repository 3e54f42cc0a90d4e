// KorvexCollisionHub: owns the collision store that the guest views read and
// write. The views find it through the scene-tree group "korvex_collision_hub".
// Its engine surface is registered here with the bodies that live at it
// (is_debug_visible, _exit_tree, the debug flag and its F7 key); the scene's
// colliders, the chunk import and the debug view come with the hub's own work.
#pragma once

#include "godot/binding.hpp"
#include "korvex/core/collision.hpp"

namespace korvex_godot {

class KorvexCollisionHub : public godot::Extends<godot::Node3D> {
 public:
  explicit KorvexCollisionHub(godot::Node3D* base) : Extends(base) {}

  // Engine callbacks.
  void ready();
  void input(godot::InputEvent* event);
  void process(double) { ++process_steps_; }
  // Leaving the tree takes the hub's own viewing position out of the store;
  // everything else stays.
  void exit_tree() { store_.set_consumer_position(HUB_CONSUMER, std::nullopt); }

  // Engine methods.
  void set_debug_visible(bool on) { debug_visible_ = on; }
  bool is_debug_visible() const { return debug_visible_; }
  godot::Dictionary get_stats() const { return godot::Dictionary(); }

  korvex_core::collision::CollisionStore& store() { return store_; }

  // The consumer name of the hub's own viewing position.
  static constexpr const char* HUB_CONSUMER = "godot";

 private:
  korvex_core::collision::CollisionStore store_;
  uint64_t process_steps_ = 0;
  bool debug_visible_ = false;
};

// The group through which views find the hub.
inline constexpr const char* COLLISION_HUB_GROUP = "korvex_collision_hub";
// The physical key code of F7, which toggles the collision view.
inline constexpr int64_t COLLISION_VIEW_KEY = 4194338;
// The user command-line argument that shows the collision view from the start.
inline constexpr const char* COLLISION_VIEW_SWITCH = "--collision-view";

// The first node of the hub group in the view's scene tree, when it is a
// hub of this library; none when the view is outside a tree.
KorvexCollisionHub* find_collision_hub(godot::Node* view);

}  // namespace korvex_godot
