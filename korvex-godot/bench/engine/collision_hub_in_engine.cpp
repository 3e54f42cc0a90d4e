// The collision hub's costs inside the engine, run by engine_bench through
// the library of the extension's cases:
//   - at 1,000, 10,000 and 50,000 static box colliders of the engine, the
//     hub's _process called as the engine calls it (following the scene,
//     exporting what changed, the window pass): with nothing changed, with one
//     rigid body moved between two chunks before each frame, and with one
//     static body added before each frame (taken away after it, unmeasured);
//     each beside the engine's own physics frame for the same scene in the
//     same seconds (physics_frame.hpp: the engine's monitor of it, and the
//     same measure of ours);
//   - a window move that imports 196 changed chunks as bodies (the window
//     pass, the bodies built under a node of the engine's tree and the old
//     ones queued for freeing) with the engine frame that frees them
//     (reference: the window pass alone; an engine frame alone is printed
//     beside it, for what the frame itself costs).
// Aim: a static scene within 5x the engine's physics frame at 10,000 and
// 50,000 boxes, one moving body within 1 ms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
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
#include "physics_frame.hpp"

using namespace godot;
namespace kcol = korvex_core::collision;
using korvex_godot::engine_bench::print;
using korvex_godot::engine_bench::print_physics;
using korvex_godot::engine_bench::with_count;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::tree;

namespace {

constexpr int ROUNDS = 15;
constexpr int SIZES[] = {1000, 10000, 50000};

// `count` static bodies with a unit box each (one shape shared by all), on a
// square grid 2 units apart, and the current camera in their middle.
Node3D* fill_world(int count) {
  auto* world = new Node3D;
  tree()->get_root()->add_child(world);
  Ref<BoxShape3D> box = Ref<BoxShape3D>::make();
  const int side = int(std::ceil(std::sqrt(double(count))));
  for (int i = 0; i < count; ++i) {
    auto* body = new StaticBody3D;
    body->set_position(Vector3(float(i % side) * 2.0f, 0.5f, float(i / side) * 2.0f));
    auto* shape = new CollisionShape3D;
    shape->set_shape(box);
    body->add_child(shape);
    world->add_child(body);
  }
  auto* camera = new Camera3D;
  camera->set_position(Vector3(float(side), 2, float(side)));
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

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, CollisionHub) {
  korvex_godot::engine_bench::NoFrameRest back_to_back;
  korvex_godot::engine_bench::print_physics_columns();
  for (int count : SIZES) {
    Node3D* world = fill_world(count);
    auto* hub = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexCollisionHub"));
    world->add_child(hub);
    frames(1);  // the scene is learnt and enters the store once
    korvex_godot::engine_bench::ProcessCallback process(hub, "KorvexCollisionHub");
    ASSERT_TRUE(process);
    ASSERT_EQ(int64_t(Dictionary(hub->call("get_stats"))["korvex_shapes"]), count);
    korvex_godot::engine_bench::PhysicsFrame physics;
    auto step = [&] { process(0.016); };

    print_physics(with_count("hub _process, static boxes:", count).c_str(), physics.measure(step));

    // One rigid body moves between two chunks each frame.
    auto* ball = new RigidBody3D;
    ball->set_freeze_enabled(true);
    auto* ball_shape = new CollisionShape3D;
    ball_shape->set_shape(Ref<SphereShape3D>::make());
    ball->add_child(ball_shape);
    world->add_child(ball);
    frames(1);
    bool there = false;
    auto move = [&] {
      there = !there;
      ball->set_position(Vector3(there ? 40.0f : 8.0f, 0.5f, 9.0f));
    };
    print_physics(with_count("hub _process, one body moving among", count).c_str(), physics.measure(move, step, [] {}));

    // One body added before each frame (and taken away after it, unmeasured).
    Ref<BoxShape3D> crate = Ref<BoxShape3D>::make();
    StaticBody3D* added = nullptr;
    auto add = [&] {
      added = new StaticBody3D;
      added->set_position(Vector3(9.0f, 1.5f, 9.0f));
      auto* shape = new CollisionShape3D;
      shape->set_shape(crate);
      added->add_child(shape);
      world->add_child(added);
    };
    auto take_away = [&] {
      world->remove_child(added);
      Object::free_object(added);
      frames(1);
    };
    const korvex_godot::engine_bench::PhysicsFigures adding = physics.measure(add, step, take_away);
    EXPECT_EQ(int64_t(Dictionary(hub->call("get_stats"))["korvex_shapes"]), count + 1);
    print_physics(with_count("hub _process, one body added among", count).c_str(), adding);
    tree()->get_root()->remove_child(world);
    Object::free_object(world);
    frames(1);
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
