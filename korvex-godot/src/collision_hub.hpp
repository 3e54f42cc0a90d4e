// KorvexCollisionHub: owns the collision store that the guest views read and
// write. The views find it through the scene-tree group "korvex_collision_hub".
// Each frame it exports the host scene's colliders into the store as the
// source "korvex" (collider_export.cpp: what changed, as the engine's tree
// tells it), stands at the camera as the consumer
// "godot", builds the other sources' chunks around the camera as static bodies
// under its child "Imported", and, while shown, redraws the collision view
// "Collision view (F7)" (collision_view.cpp). Its warnings, and its view's
// nodes shown, hidden, added or given their text, may run the game's
// scripts: a script that frees the hub there ends the hub's call, and one
// that switches the view again (set_debug_visible) has the last word.
#pragma once

#include <optional>
#include <vector>

#include "collision_import.hpp"
#include "collision_view.hpp"
#include "godot/binding.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"
#include "korvex/core/source_filter.hpp"

namespace korvex_godot {

class KorvexCollisionHub : public godot::Extends<godot::Node3D> {
 public:
  explicit KorvexCollisionHub(godot::Node3D* base) : Extends(base) {}
  ~KorvexCollisionHub() override;

  // Engine callbacks.
  void ready();
  void input(godot::InputEvent* event);
  void process(double);
  // Leaving the tree takes the hub's own viewing position out of the store
  // and stops following the scene; everything else stays.
  void exit_tree();

  // Engine methods.
  void set_debug_visible(bool on);
  bool is_debug_visible() const { return debug_visible_; }
  godot::Dictionary get_stats() const;

  korvex_core::collision::CollisionStore& store() { return store_; }
  const SceneColliderExport& scene_export() const { return scene_export_; }

  // The consumer name of the hub's own viewing position.
  static constexpr const char* HUB_CONSUMER = "godot";

 private:
  // The scene's colliders become the source "korvex" of the store, and the
  // shapes left out are said; false when a logger freed the hub.
  [[nodiscard]] bool export_scene_colliders();
  // Shows or hides the view (set_debug_visible); false when a script freed
  // the hub. A switch that a script made meanwhile (from a handler of the
  // view's nodes) stands over this one, which stops there.
  [[nodiscard]] bool show_debug(bool on);
  // Redraws the view's text and outlines; false when a script freed the hub.
  [[nodiscard]] bool refresh_collision_view(std::optional<korvex_core::Vec3> camera);

  // Every source but the host scene's own is imported.
  korvex_core::SourceFilter import_filter_ = korvex_core::SourceFilter::except({std::string(korvex_core::HOST_SOURCE)});
  CollisionViewNodes view_;
  korvex_core::collision::ChunkWindow window_;
  // The bodies under "Imported".
  ImportedChunks imported_chunks_;
  korvex_core::collision::CollisionStore store_;
  uint64_t frame_count_ = 0;
  uint64_t scene_shape_count_ = 0;
  bool debug_visible_ = false;
  // Kept from frame to frame so that a steady scene allocates nothing.
  SceneColliderExport scene_export_;
  std::vector<korvex_core::collision::ChunkEvent> changes_;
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

// The global position of the current 3D camera of the node's viewport; none
// without a viewport or a current camera.
std::optional<korvex_core::Vec3> camera_position(const godot::Node* node);

}  // namespace korvex_godot
