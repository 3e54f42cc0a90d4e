// What the collision hub and the entity registry should hold of a scene, as a
// fresh hub and a fresh registry find it: a walk of the scene's colliders
// handed to a store whole, and a scan of its entities applied to a store as
// one list; and what the cases compare of each.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "collision_import.hpp"
#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/core/collision.hpp"
#include "korvex/core/entities.hpp"
#include "scene_entities.hpp"

namespace korvex_godot::engine_testing {

// A rigid body the physics leaves where the test puts it, so that the frame's
// physics tick moves nothing between a tracker's look and the walk's.
inline godot::RigidBody3D* still(godot::RigidBody3D* body) {
  body->set_freeze_enabled(true);
  return body;
}

// Every chunk of the host source with its fingerprint, and the source's counts.
using HostChunks = std::vector<std::tuple<int32_t, int32_t, int32_t, uint64_t>>;
inline HostChunks host_chunks(const korvex_core::collision::CollisionStore& store) {
  HostChunks out;
  if (const korvex_core::collision::CollisionSource* source = store.source("korvex"))
    for (const auto& [key, chunk] : source->chunks) out.emplace_back(key.x, key.y, key.z, chunk.fingerprint);
  std::sort(out.begin(), out.end());
  return out;
}

// What a walk of the scene below `world` (without the hub's subtree) hands
// over whole: the store it leaves, and the shapes it finds.
struct Walked {
  korvex_core::collision::CollisionStore store;
  uint64_t shapes = 0;
};
inline Walked walk_whole(godot::Node* world, godot::Node* hub) {
  std::vector<korvex_core::collision::CollisionBox> boxes;
  std::vector<korvex_core::Triangle> triangles;
  scan_scene_colliders(world, hub, boxes, triangles);
  Walked out;
  out.store.replace_source("korvex", boxes, triangles);
  out.shapes = boxes.size() + triangles.size();
  return out;
}

// The entities of the source "korvex" by their nodes, without the ids the
// store gave them (a registry that saw an entity later gives it a later id).
using Listed = std::map<uint64_t, korvex_core::entity::StoredEntity>;
inline Listed listed(const korvex_core::entity::EntityStore& store) {
  Listed out;
  for (const auto& [id, entity] : store.entities()) {
    if (entity.source != "korvex") continue;
    korvex_core::entity::StoredEntity e = entity;
    e.id = 0;
    out.emplace(e.source_id, e);
  }
  return out;
}

// How many entries the last list of the source "korvex" refused.
inline uint64_t refused(const korvex_core::entity::EntityStore& store) {
  const auto source = store.sources().find("korvex");
  return source == store.sources().end() ? 0 : source->second.refused;
}

// What a fresh registry lists of the scene below `world` (without the
// registry's subtree), and how many entries its list refused.
struct Scanned {
  Listed entities;
  uint64_t refused = 0;
};
inline Scanned scan_whole(godot::Node* world, godot::Node* registry) {
  std::vector<korvex_core::entity::EntityReport> scan;
  scan_scene_entities(world, registry, scan);
  korvex_core::entity::EntityStore store;
  store.apply_list("korvex", scan);
  return Scanned{listed(store), refused(store)};
}

}  // namespace korvex_godot::engine_testing
