// The collision hub's debug view, "Collision view (F7)": its nodes (the
// "ChunkOutlines" lines, the "CollisionView" text panel and the material of
// the imported chunks' "Debug" meshes), its text of per-source counts, and
// the outlines of the stored chunks near the camera.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/core/collision.hpp"
#include "overlay_nodes.hpp"

namespace korvex_godot {

// The view's nodes, by object id (absent until the hub is ready).
struct CollisionViewNodes {
  godot::ObjectID imported_root = 0;
  godot::ObjectID chunk_outlines = 0;
  godot::ObjectID view_label = 0;
  godot::Ref<godot::StandardMaterial3D> debug_material;
  OverlaySwitches switches;  // how often the view was shown or hidden
};

// The view's nodes are the hub's children, which a game reaches: adding,
// showing or hiding one, or setting its text, may run its scripts, which may
// free the hub, so each is a call out on the hub's behalf (overlay_nodes.hpp),
// and these answer false when the hub was freed so: nothing of it was
// touched after.

// Adds "Imported", "ChunkOutlines" (hidden) and the "CollisionView" layer
// with its hidden label to the hub, and makes the debug material.
[[nodiscard]] bool build_collision_view_nodes(godot::Node3D* hub, CollisionViewNodes& nodes);

// Shows or hides the outlines and the text panel, each when present, for
// the switch `mine` (nodes.switches.make()); a switch that a handler of
// theirs made meanwhile stands, and this one stops there.
[[nodiscard]] bool show_collision_view(godot::Node3D* hub, const CollisionViewNodes& nodes, uint64_t mine, bool on);

// "Collision view (F7)", a line per source, then the imported chunk count.
std::string collision_view_text(const korvex_core::collision::CollisionStore& store, std::size_t imported);

// Refills the outline mesh with the box edges of every stored chunk within
// 64 units of the camera (all of them without one); the host scene's chunks
// only when they hold two boxes or a triangle. The mesh emits its `changed`
// as its surface ends (the engine's clear emits nothing); both steps are call
// outs on behalf of `owner` (the caller holds the mesh meanwhile): false when
// a script freed the owner there; a switch of the view that a script made
// there (`switches` no longer at the latest it was) stands, and the redraw
// stops.
[[nodiscard]] bool redraw_chunk_outlines(godot::Object* owner, const OverlaySwitches& switches,
                                         godot::ImmediateMesh& mesh,
                                         const korvex_core::collision::CollisionStore& store,
                                         std::optional<korvex_core::Vec3> camera);

// The view's nodes, when they are still there.
godot::Node3D* imported_root(const CollisionViewNodes& nodes);
godot::MeshInstance3D* chunk_outlines(const CollisionViewNodes& nodes);
godot::Label* view_label(const CollisionViewNodes& nodes);

}  // namespace korvex_godot
