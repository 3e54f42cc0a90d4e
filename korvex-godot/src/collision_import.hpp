// The two exchanges between the host scene and the collision hub's store.
// Export: the walk of the scene beside the hub turns every enabled collision
// shape of a collision object into world-space boxes (shape_local_box) or
// triangles (concave shapes). Import: a chunk of the other sources becomes a
// StaticBody3D "Chunk_x_y_z" with its triangles as one concave shape, one box
// shape per box, and a "Debug" mesh of both for the collision view.
//
// The hub walks the whole scene every frame, since the engine tells it of no
// moved, edited or added collider. What a steady scene costs is kept small:
// the walk remembers the classes of the nodes and shapes it met (a class never
// changes, and the engine never gives one instance id twice), and the export
// hands the lists to the store only when they differ bit for bit from those of
// its last hand-over, or the store can't stand for that hand-over again.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"
#include "scene_shapes.hpp"

namespace korvex_godot {

// What one walk learnt of the classes it met, in visiting order, for the
// next walk: while the scene keeps its shape that walk reads them from here;
// from the first node that differs on, it asks the engine again. Nodes and
// shapes are known by address and instance id; the addresses are only
// compared, never followed.
class WalkMemo {
 public:
  enum class NodeKind : unsigned char { collider, passed_over, shape, other };
  struct Seen {
    std::uintptr_t node;
    godot::ObjectID id;
    NodeKind kind;
    // For a collision shape node: the shape it held and that shape's class.
    std::uintptr_t shape = 0;
    godot::ObjectID shape_id = 0;
    ShapeKind shape_kind{};
  };

  void begin_walk();
  // The entry of the node visited next, its kind known; valid until the next visit.
  Seen& visit(const godot::Node& node);
  // The class of the shape that the visited node holds now.
  static ShapeKind shape_kind_of(Seen& seen, const godot::Shape3D& shape);

 private:
  std::vector<Seen> last_;
  std::vector<Seen> next_;
  std::size_t at_ = 0;  // the entry of last_ expected next; past the end once the walks parted
};

// Appends the colliders below `start` to the two lists, depth first. The
// subtree of `skip` (the hub), of character bodies and of areas is passed
// over; `start` itself is never tested.
void scan_scene_colliders(const godot::Node* start, const godot::Node* skip,
                          std::vector<korvex_core::collision::CollisionBox>& boxes,
                          std::vector<korvex_core::Triangle>& triangles);
// The same, learning from and for `memo` the classes it meets.
void scan_scene_colliders(const godot::Node* start, const godot::Node* skip, WalkMemo& memo,
                          std::vector<korvex_core::collision::CollisionBox>& boxes,
                          std::vector<korvex_core::Triangle>& triangles);

// The hub's export, frame after frame: walks the scene below `start`
// (without `skip`) and makes it the store's source "korvex".
class SceneColliderExport {
 public:
  struct Frame {
    std::uint64_t shapes = 0;  // shape records plus triangles found
    bool handed_over = false;  // whether the lists went to the store
  };
  // `start` may be none: then the scene is empty.
  Frame run(const godot::Node* start, const godot::Node* skip, korvex_core::collision::CollisionStore& store);

 private:
  WalkMemo memo_;
  // This frame's lists, and those of the last hand-over.
  std::vector<korvex_core::collision::CollisionBox> boxes_, handed_boxes_;
  std::vector<korvex_core::Triangle> triangles_, handed_triangles_;
};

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
