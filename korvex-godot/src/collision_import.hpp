// The two exchanges between the host scene and the collision hub's store.
// Export: the walk of the scene beside the hub turns every enabled collision
// shape of a collision object into world-space boxes (shape_local_box) or
// triangles (concave shapes). Import: a chunk of the other sources becomes a
// StaticBody3D "Chunk_x_y_z" with its triangles as one concave shape, one box
// shape per box, and a "Debug" mesh of both for the collision view.
#pragma once

#include <unordered_map>
#include <vector>

#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"

namespace korvex_godot {

// Appends the colliders below `start` to the two lists, depth first. The
// subtree of `skip` (the hub), of character bodies and of areas is passed
// over; `start` itself is never tested.
void scan_scene_colliders(const godot::Node* start, const godot::Node* skip,
                          std::vector<korvex_core::collision::CollisionBox>& boxes,
                          std::vector<korvex_core::Triangle>& triangles);

// The body of one imported chunk, not yet in the tree; its "Debug" mesh takes
// the material (when there is one) and is shown when `debug_visible`.
godot::StaticBody3D* build_chunk_body(korvex_core::collision::ChunkKey key,
                                      const korvex_core::collision::ChunkContent& content,
                                      const godot::Ref<godot::StandardMaterial3D>& material, bool debug_visible);

// Chunk key -> the body built for it.
using ImportedChunks =
    std::unordered_map<korvex_core::collision::ChunkKey, godot::ObjectID, korvex_core::collision::ChunkKeyHash>;

// Applies the window's changes in order: a chunk's old body is queued for
// freeing, and a load builds the new one under `root` (when there is one).
void apply_chunk_changes(ImportedChunks& imported, godot::Node3D* root,
                         const godot::Ref<godot::StandardMaterial3D>& material, bool debug_visible,
                         std::vector<korvex_core::collision::ChunkEvent>& changes);

}  // namespace korvex_godot
