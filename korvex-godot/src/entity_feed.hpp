// The entity registry's scene source, frame after frame: the entities below
// the registry's parent as the store's source "korvex", handed over entity by
// entity as the whole list would leave it (EntityStore::apply_changes). The
// entity nodes are learnt once, by a walk, and then followed
// (scene_tracker.hpp); a frame reads the transforms of those the engine
// moves, in full those the engine named (added, renamed, a collision shape
// child added, removed or its shape changed) and ENTITY_TURN of the others in
// turn. The first 4096 entities in tree order that the store accepts are
// read; the entity nodes past them are counted as refused and never read,
// and kept in no order, so that a frame costs about what changed in it
// whatever the number of entities around the changes. (An entity node added
// past them as an internal child, which the scope leaves out, is counted
// among the refused until it goes or the entity nodes before it run out.)
// The subtree of a node in the collision hubs' group is passed over from the
// frame the node joins the group.
#pragma once

#include <cstddef>
#include <memory>

#include "godot/node.hpp"
#include "korvex/core/entities.hpp"

namespace korvex_godot {

// Entities whose place, shapes and metadata the feed reads in a frame
// without notice; members of the entity group and of the collision hubs'
// group checked in a frame for having left it. A change the engine gives no
// notice of is seen within ceil(E / ENTITY_TURN) frames of the E entities
// within the cap (32 frames at the 4,096 it holds at most), whatever is
// added, removed or reparented meanwhile; a member that leaves a group in the
// frame another joins, within ceil(M / ENTITY_TURN) frames of the group's M
// members. Fewer than the collision export's turn: an entity read in full
// (its shapes, metadata and name) costs several times a collider's look.
inline constexpr std::size_t ENTITY_TURN = 128;

class SceneEntityFeed {
 public:
  SceneEntityFeed();
  ~SceneEntityFeed();
  SceneEntityFeed(const SceneEntityFeed&) = delete;
  SceneEntityFeed& operator=(const SceneEntityFeed&) = delete;

  // One frame's list of the scene below `start` (without `skip`'s subtree and
  // those of collision hubs), applied to the store as the source "korvex";
  // `start` may be none: then the list is empty.
  korvex_core::entity::ApplyResult run(const godot::Node* start, const godot::Node* skip,
                                       korvex_core::entity::EntityStore& store);
  // Forgets the scene and stops following it (the registry leaving the
  // tree); the store keeps what it holds.
  void stop();

  struct Entities;

 private:
  std::unique_ptr<Entities> entities_;
};

}  // namespace korvex_godot
