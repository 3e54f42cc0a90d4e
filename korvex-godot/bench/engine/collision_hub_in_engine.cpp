// The collision hub's costs inside the engine, each beside a reference
// measured in the same run (best of runs taken in turns), run by engine_bench
// through the library of the extension's cases:
//   - the hub's _process over a static scene of 10,000 box colliders of the
//     engine (walk, export, window pass, nothing changed), called as the
//     engine calls it (reference: CollisionStore::replace_source of the same
//     lists alone; the engine's tree walked bare, each node counted, fetched
//     and asked its id, is printed beside it, for what reaching the engine's
//     nodes costs);
//   - the same with one rigid body that moves between two chunks each frame;
//   - a window move that imports 196 changed chunks as bodies (the window
//     pass, the bodies built under a node of the engine's tree and the old
//     ones queued for freeing) with the engine frame that frees them
//     (reference: the window pass alone; an engine frame alone is printed
//     beside it, for what the frame itself costs).
// Aim: the static frame under 2 ms.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "collision_import.hpp"
#include "engine_figures.hpp"
#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"
#include "in_engine.hpp"
#include "korvex/core/chunk_window.hpp"
#include "korvex/core/collision.hpp"
#include "korvex/testing/timing.hpp"

using namespace godot;
namespace kcol = korvex_core::collision;
using korvex_godot::engine_bench::print;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::tree;

namespace {

constexpr int ROUNDS = 15;
constexpr int COLLIDERS = 10000;

// 10,000 static bodies with a unit box each, on a 100 x 100 grid 2 units
// apart, and the current camera in their middle.
Node3D* fill_world() {
  auto* world = new Node3D;
  tree()->get_root()->add_child(world);
  Ref<BoxShape3D> box = Ref<BoxShape3D>::make();
  for (int i = 0; i < COLLIDERS; ++i) {
    auto* body = new StaticBody3D;
    body->set_position(Vector3(float(i % 100) * 2.0f, 0.5f, float(i / 100) * 2.0f));
    auto* shape = new CollisionShape3D;
    shape->set_shape(box);
    body->add_child(shape);
    world->add_child(body);
  }
  auto* camera = new Camera3D;
  camera->set_position(Vector3(100, 2, 100));
  world->add_child(camera);
  camera->make_current();
  return world;
}

// A game source with every chunk of two windows' ranges filled: 8 triangles
// in each.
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

// The tree below `node` walked with nothing done: three engine calls a node.
size_t bare_walk(const Node* node) {
  size_t seen = 0;
  const int64_t count = node->get_child_count();
  for (int64_t i = 0; i < count; ++i) {
    const Node* child = node->get_child(i);
    seen += child->get_instance_id() != 0;
    seen += bare_walk(child);
  }
  return seen;
}

volatile size_t g_sink = 0;

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, CollisionHub) {
  {
    Node3D* world = fill_world();
    auto* hub = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexCollisionHub"));
    world->add_child(hub);
    frames(1);  // the scene enters the store once
    korvex_godot::engine_bench::ProcessCallback process(hub, "KorvexCollisionHub");
    ASSERT_TRUE(process);
    std::vector<kcol::CollisionBox> boxes;
    std::vector<korvex_core::Triangle> triangles;
    korvex_godot::scan_scene_colliders(world, hub, boxes, triangles);
    ASSERT_EQ(boxes.size(), size_t(COLLIDERS));
    kcol::CollisionStore store;
    store.replace_source("korvex", boxes, triangles);
    auto frame = [&] { process(0.016); };
    auto replace = [&] { store.replace_source("korvex", boxes, triangles); };
    auto walk = [&] { g_sink = bare_walk(world); };
    auto [still, bare, walked] = korvex_testing::best_seconds_in_turns(ROUNDS, frame, replace, walk);
    print("hub _process, 10,000 static box colliders", still, "replace_source of the same lists", bare);
    std::printf("  (the engine's tree walked bare, %zu nodes: %.3f ms)\n", bare_walk(world), walked * 1e3);
    std::fflush(stdout);

    // One body moves between two chunks each frame.
    auto* ball = new RigidBody3D;
    auto* shape = new CollisionShape3D;
    shape->set_shape(Ref<SphereShape3D>::make());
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
    korvex_godot::scan_scene_colliders(world, hub, boxes, triangles);
    auto [moved, bare_moved] = korvex_testing::best_seconds_in_turns(ROUNDS, moving, replace);
    print("hub _process, the same with one moving body", moved, "replace_source of the same lists", bare_moved);
    tree()->get_root()->remove_child(world);
    Object::free_object(world);
  }
  {
    auto* root = new Node3D;
    tree()->get_root()->add_child(root);
    kcol::CollisionStore store;
    fill_game(store, 0);
    fill_game(store, 20);
    const korvex_core::Vec3 here{8, 8, 8}, there{328, 8, 8};
    const auto filter = korvex_core::SourceFilter::except({"korvex"});
    kcol::ChunkWindow ours, bare;
    korvex_godot::ImportedChunks imported;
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
      korvex_godot::apply_chunk_changes(imported, root, material, false, changes);
      frames(1);  // the bodies that left are freed
    };
    auto pass = [&] {
      bare_far = !bare_far;
      std::vector<kcol::ChunkEvent> events;
      kcol::sync_chunk_window_for_hub(bare, store, filter, bare_far ? there : here, events);
    };
    auto frame = [&] { frames(1); };
    korvex_godot::engine_bench::NoFrameRest back_to_back;
    import();
    pass();
    auto [move, bare_move, empty] = korvex_testing::best_seconds_in_turns(ROUNDS, import, pass, frame);
    EXPECT_EQ(loads, 196u);
    EXPECT_EQ(root->get_child_count(), 196);
    print("window move importing 196 chunks as bodies", move, "the window pass alone", bare_move);
    std::printf("  (of which the engine frame that frees the old bodies; an engine frame alone: %.3f ms)\n",
                empty * 1e3);
    std::fflush(stdout);
  }
}

}  // namespace
