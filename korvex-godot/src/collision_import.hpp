// The two exchanges between the host scene and the collision hub's store.
// Export: every enabled collision shape of a collision object in the scene
// beside the hub becomes world-space boxes (shape_local_box) or triangles
// (concave shapes) of the source "korvex". The scene is learnt once, by a
// walk, and then followed (scene_tracker.hpp): a frame reads only the shapes
// the engine moves, those it gave notice of and a bounded turn of the others,
// and hands the store the chunks whose content changed. Import: a chunk of
// the other sources becomes a StaticBody3D "Chunk_x_y_z" with its triangles
// as one concave shape, one box shape per box, and a "Debug" mesh of both for
// the collision view.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"
#include "scene_shapes.hpp"
#include "scene_tracker.hpp"

namespace korvex_godot {

// Appends the colliders below `start` to the two lists, depth first. The
// subtree of `skip` (the hub), of character bodies and of areas is passed
// over; `start` itself is never tested.
void scan_scene_colliders(const godot::Node* start, const godot::Node* skip,
                          std::vector<korvex_core::collision::CollisionBox>& boxes,
                          std::vector<korvex_core::Triangle>& triangles);

// The collision shapes the export reads: each CollisionShape3D whose parent
// is a collision object, in the scope below `start` without `skip`, the
// subtrees of character bodies and of areas.
SceneScope collider_scope(const godot::Node* start, const godot::Node* skip);

// The hub's export, frame after frame: makes the scene below `start`
// (without `skip`) the store's source "korvex". The first frame, and any
// frame in which notices were lost or another hand changed the source, walks
// the scene and sets the source whole; every other frame reads what can have
// changed and hands over the chunks it changed. Each shape's cut (its chunks,
// its pieces) is kept until the shape changes, so a change costs what it
// touches. A shape that isn't finite or lies beyond MAX_COORDINATE is left
// out, and one spanning more than MAX_CHUNKS_PER_SHAPE chunks is cut short to
// those nearest its centre; each is said once as a warning naming the shape.
// A concave shape's triangles are read from its faces and cut within
// TRIANGLE_CUTS_PER_FRAME units a frame (a triangle read, a chunk cut): a
// larger shape goes on over the next frames, keeping what it exported until
// it is done; one needing more chunk cuts than MAX_CUT_FRAMES frames hold is
// left out and said once. Chunks past the source's limit are left out (said
// once) and get in as room frees.
// Shapes the engine gives no notice of (a static body or shape moved, a shape
// disabled or swapped by a script) are looked at COLLIDER_TURN at a frame.
class SceneColliderExport {
 public:
  struct Frame {
    std::uint64_t shapes = 0;  // shape records plus triangles found
    bool handed_over = false;  // whether anything went to the store
  };
  SceneColliderExport();
  ~SceneColliderExport();
  SceneColliderExport(const SceneColliderExport&) = delete;
  SceneColliderExport& operator=(const SceneColliderExport&) = delete;

  // `start` may be none: then the scene is empty.
  Frame run(const godot::Node* start, const godot::Node* skip, korvex_core::collision::CollisionStore& store);
  // Forgets the scene and stops following it (the hub leaving the tree); the
  // store keeps what it holds.
  void stop();
  // The warnings of shapes left out said since the last call, each once, for
  // the owner to print once the export is done (a logger the game added runs
  // on every line).
  std::vector<std::string> take_warnings();

  // What the export did over its life: walks of the scene, shapes cut (read
  // into chunks), the concave shapes whose cut goes on now, and the concave
  // shapes' triangles read from their faces.
  struct Counts {
    std::uint64_t walks = 0;
    std::uint64_t cuts = 0;
    std::size_t cutting = 0;
    std::uint64_t triangles_read = 0;
  };
  Counts counts() const;

  struct Shapes;

 private:
  std::unique_ptr<Shapes> shapes_;
};

// Shapes the export looks at in a frame without notice: a change the engine
// gives no notice of is exported within ceil(N / COLLIDER_TURN) frames of the
// N shapes the export follows (counted at their most): 20 frames at 10,000,
// 98 at 50,000. A fixed count, so that a static scene's frame costs the same
// whatever its size, within a few times the engine's own physics frame for
// the scene (engine_bench times it beside it). A look costs about 0.1
// microseconds in a scene built in its tree's order, 0.25-0.3 where each
// shape has a resource of its own and the scene was built in another order,
// nearly all of it bringing the engine's node and shape into the cache.
inline constexpr std::size_t COLLIDER_TURN = 512;

// The units of work (a triangle read from a concave shape's faces into the
// world, or a chunk cut: a triangle clipped to one chunk its bounds touch)
// the export spends on concave shapes in a frame: a shape changed or added
// is exported within ceil((T + C) / TRIANGLE_CUTS_PER_FRAME) frames of its T
// triangles and C cuts (its triangles each times the chunks its bounds touch,
// counted by korvex_core::collision::triangle_chunk_visits), shapes waiting
// their turn in the order they changed, and one changing again while it is
// cut within twice that: a terrain of 131,072 triangles of 4 units 328
// frames, 656 while it moves every frame. No frame reads more of a shape than
// that. A unit costs 70-300 ns: a frame that reads or cuts triangles stays
// within a few times the engine's own physics frame for the scene.
inline constexpr std::size_t TRIANGLE_CUTS_PER_FRAME = 1024;
// The most frames of chunk cuts one concave shape may take (2,097,152 cuts);
// a shape needing more is left out, said once its triangles are read.
inline constexpr std::size_t MAX_CUT_FRAMES = 2048;

// The warning said once when the scene's chunks pass the source's limit.
std::string left_out_line(std::size_t limit, std::size_t count, korvex_core::collision::ChunkKey first);

// The body of one imported chunk, not yet in the tree; its "Debug" mesh takes
// the material (when there is one) and is shown when `debug_visible`.
godot::StaticBody3D* build_chunk_body(korvex_core::collision::ChunkKey key,
                                      const korvex_core::collision::ChunkContent& content,
                                      const godot::Ref<godot::StandardMaterial3D>& material, bool debug_visible);

// Chunk key -> the body built for it.
using ImportedChunks =
    std::unordered_map<korvex_core::collision::ChunkKey, godot::ObjectID, korvex_core::collision::ChunkKeyHash>;

// Applies the window's changes in order: a chunk's old body is queued for
// freeing, and a load builds the new one under `root` (when there is one),
// its "Debug" mesh shown as `debug_visible` (the owner's own, read for each
// body: a script run by adding one may switch the view). Adding a body is a
// call out on behalf of `owner` (the hub): false when a script freed it
// meanwhile, and then nothing of it is touched after.
[[nodiscard]] bool apply_chunk_changes(godot::Object* owner, ImportedChunks& imported, godot::Node3D* root,
                                       const godot::Ref<godot::StandardMaterial3D>& material, const bool& debug_visible,
                                       std::vector<korvex_core::collision::ChunkEvent>& changes);

}  // namespace korvex_godot
