// The collision hub's part of nodes_bench, best of runs taken in turns:
//   - the hub's _process over a static scene of 10,000 box colliders (walk,
//     export, window pass, nothing changed), through the loaded library,
//     beside CollisionStore::replace_source of the same lists alone;
//   - the same with one rigid body that moves between two chunks each frame;
//   - a window move that imports 196 changed chunks as bodies (the window
//     pass and the bodies built under "Imported", the old ones freed), beside
//     the window pass alone.
// Aim: the static frame under 2 ms.
#include <cstdio>
#include <vector>

#include "collision_import.hpp"
#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"
#include "korvex/testing/timing.hpp"
#include "nodes_bench_hub.hpp"

using namespace godot;
namespace kcol = korvex_core::collision;

namespace korvex_godot::bench {

namespace {

constexpr int ROUNDS = 15;
constexpr int COLLIDERS = 10000;

void print(const char* what, double ours, const char* reference, double bare) {
  std::printf("%-52s %9.3f ms   %-44s %9.3f ms   ratio %.2f\n", what, ours * 1e3, reference, bare * 1e3, ours / bare);
}

// 10,000 static bodies with a unit box each, on a 100 x 100 grid 2 units apart.
Node3D* fill_world(SceneTree& tree) {
  auto* world = new Node3D;
  tree.get_root()->add_child(world);
  Ref<BoxShape3D> box = Ref<BoxShape3D>::make();
  for (int i = 0; i < COLLIDERS; ++i) {
    auto* body = new StaticBody3D;
    body->set_position(Vector3(float(i % 100) * 2.0f, 0.5f, float(i / 100) * 2.0f));
    auto* shape = new CollisionShape3D;
    shape->set_shape(Ref<Shape3D>(box.ptr()));
    body->add_child(shape);
    world->add_child(body);
  }
  auto* camera = new Camera3D;
  camera->set_position(Vector3(100, 2, 100));
  world->add_child(camera);
  camera->make_current();
  return world;
}

void static_scene() {
  SceneTree tree;
  Node3D* world = fill_world(tree);
  auto* hub = static_cast<Node3D*>(ClassDB::instantiate("KorvexCollisionHub"));
  world->add_child(hub);
  tree.process_frame(0.016);  // the scene enters the store once
  auto process = ClassDB::get_extension_class("KorvexCollisionHub")->get_virtual("_process");
  double delta = 0.016;
  const void* args[] = {&delta};
  std::vector<kcol::CollisionBox> boxes;
  std::vector<korvex_core::Triangle> triangles;
  scan_scene_colliders(world, hub, boxes, triangles);
  kcol::CollisionStore store;
  store.replace_source("korvex", boxes, triangles);
  auto frame = [&] { process(hub->_get_extension_instance(), args, nullptr); };
  auto replace = [&] { store.replace_source("korvex", boxes, triangles); };
  auto [still, bare] = korvex_testing::best_seconds_in_turns(ROUNDS, frame, replace);
  print("hub _process, 10,000 static box colliders", still, "replace_source of the same lists", bare);

  // One body moves between two chunks each frame.
  auto* ball = new RigidBody3D;
  auto* shape = new CollisionShape3D;
  shape->set_shape(Ref<Shape3D>(Ref<SphereShape3D>::make().ptr()));
  ball->add_child(shape);
  world->add_child(ball);
  bool there = false;
  auto moving = [&] {
    there = !there;
    ball->set_position(Vector3(there ? 40.0f : 8.0f, 3, 8));
    frame();
  };
  boxes.clear();
  triangles.clear();
  scan_scene_colliders(world, hub, boxes, triangles);
  auto [moved, bare_moved] = korvex_testing::best_seconds_in_turns(ROUNDS, moving, replace);
  print("hub _process, the same with one moving body", moved, "replace_source of the same lists", bare_moved);
}

// A game source with every chunk of two windows' ranges filled: 8 triangles
// and 2 boxes in each.
void fill_game(kcol::CollisionStore& store, int32_t x0) {
  for (int32_t x = x0 - 3; x <= x0 + 3; ++x)
    for (int32_t y = -1; y <= 2; ++y)
      for (int32_t z = -3; z <= 3; ++z) {
        const float bx = float(x) * 16, by = float(y) * 16, bz = float(z) * 16;
        std::vector<korvex_core::Triangle> tris;
        for (int i = 0; i < 8; ++i) {
          const float o = float(i) + 1;
          tris.push_back({{bx + o, by + 1, bz + 1}, {bx + o + 4, by + 1, bz + 1}, {bx + o, by + 1, bz + 5}});
        }
        store.put_chunk("game", {x, y, z}, tris);
      }
}

void window_move() {
  SceneTree tree;
  auto* root = new Node3D;
  tree.get_root()->add_child(root);
  kcol::CollisionStore store;
  fill_game(store, 0);
  fill_game(store, 20);
  const korvex_core::Vec3 here{8, 8, 8}, there{328, 8, 8};
  const auto filter = korvex_core::SourceFilter::except({"korvex"});
  kcol::ChunkWindow ours, bare;
  ImportedChunks imported;
  Ref<StandardMaterial3D> material = Ref<StandardMaterial3D>::make();
  std::vector<kcol::ChunkEvent> changes;
  bool far = false, bare_far = false;
  size_t loads = 0;
  auto import = [&] {
    far = !far;
    changes.clear();
    kcol::sync_chunk_window_for_hub(ours, store, filter, far ? there : here, changes);
    loads = 0;
    for (auto& change : changes) loads += change.content.has_value();
    apply_chunk_changes(imported, root, material, false, changes);
    tree.process_frame(0.016);  // the bodies that left are freed
  };
  auto pass = [&] {
    bare_far = !bare_far;
    std::vector<kcol::ChunkEvent> events;
    kcol::sync_chunk_window_for_hub(bare, store, filter, bare_far ? there : here, events);
  };
  import();
  pass();
  auto [move, bare_move] = korvex_testing::best_seconds_in_turns(ROUNDS, import, pass);
  if (loads != 196) std::printf("(the move loaded %zu chunks, not 196)\n", loads);
  print("window move importing 196 chunks as bodies", move, "the window pass alone", bare_move);
}

}  // namespace

void print_hub_figures() {
  static_scene();
  window_move();
}

}  // namespace korvex_godot::bench
