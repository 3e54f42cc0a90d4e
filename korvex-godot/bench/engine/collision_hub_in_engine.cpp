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
//
// CollisionHubScenes, the scenes whose size once made the hub's frames cost
// seconds, each beside the engine's physics frame for the same scene, at
// several sizes:
//   - static: boxes on a floor (1,000 and 1,500 units; 2,000 boxes) and
//     boxes spread over 1 and 3 km (20,000), past the chunks a source holds;
//   - a static body a script moves every frame among 1, 10, 30 and 100
//     still boxes of 10 km x 1 x 10 km (the aim: within 1 ms of the engine's
//     frame without the hub);
//   - the first frame of a concave shape of 10,000 and 100,000 triangles
//     spread at random over 256 units, and a terrain of 32,768 and 131,072
//     triangles (cells of 4 units) moved every frame;
//   - churn: 1,000 bodies added and 1,000 removed each frame among 10,000
//     and 50,000: static boxes, all children of one node, with what the
//     engine spends on ordering that node's children again after the
//     removals, which the first question of a child's place among them makes
//     it do (the hub's frame asks it); and the entity registry's scene of
//     churn (churned_bodies.hpp: rigid bodies under 250 parents);
//   - static mixed scenes of 20,000, 50,000 and 100,000 bodies, each with a
//     shape of its own of one of four classes, under 250 parents, in a
//     shuffled order.
// Aim: each within 5x the engine's physics frame (the terrain's cut goes on
// over frames within the delay the README states).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "churned_bodies.hpp"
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
#include "support/scene_nodes.hpp"

using namespace godot;
namespace kcol = korvex_core::collision;
using korvex_godot::engine_bench::ChurnedBodies;
using korvex_godot::engine_bench::print;
using korvex_godot::engine_bench::print_physics;
using korvex_godot::engine_bench::with_count;
using korvex_godot::engine_testing::box_of;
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

    // The collision view shown, which ten frames redraw once (its text and
    // the outlines of the chunks near the camera), beside the same frames
    // with it hidden.
    auto ten_frames = [&] {
      for (int i = 0; i < 10; ++i) process(0.016);
    };
    hub->call("set_debug_visible", true);
    const double shown = korvex_testing::best_seconds(ROUNDS, ten_frames);
    hub->call("set_debug_visible", false);
    const double hidden = korvex_testing::best_seconds(ROUNDS, ten_frames);
    print(with_count("hub _process x10, collision view shown,", count).c_str(), shown, "the same hidden", hidden);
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
      (void)korvex_godot::apply_chunk_changes(root, imported, root, material, false, changes);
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

// The body and shape nodes of one box of `shape` at `at` under `parent`.
StaticBody3D* add_box(Node* parent, Vector3 at, const Ref<Shape3D>& shape) {
  auto* body = new StaticBody3D;
  body->set_position(at);
  auto* node = new CollisionShape3D;
  node->set_shape(shape);
  body->add_child(node);
  parent->add_child(body);
  return body;
}

// A world under the root with a camera at `camera`, and a hub in it.
struct HubScene {
  Node3D* world = new Node3D;
  Node3D* hub = nullptr;
  explicit HubScene(Vector3 camera) {
    tree()->get_root()->add_child(world);
    auto* eye = new Camera3D;
    eye->set_position(camera);
    world->add_child(eye);
    eye->make_current();
  }
  void start_hub() {
    hub = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexCollisionHub"));
    world->add_child(hub);
    frames(2);
  }
  ~HubScene() {
    tree()->get_root()->remove_child(world);
    Object::free_object(world);
    frames(1);
  }
};

// A concave shape of `count` triangles: at random over a square of `side`
// units, or a terrain of cells of 4 units.
Ref<ConcavePolygonShape3D> random_triangles(int count, float side) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> at(0, side), up(0, 8), step(-6, 6);
  PackedVector3Array faces;
  for (int i = 0; i < count; ++i) {
    const Vector3 a(at(random), up(random), at(random));
    faces.push_back(a);
    faces.push_back(a + Vector3(step(random), step(random), step(random)));
    faces.push_back(a + Vector3(step(random), step(random), step(random)));
  }
  Ref<ConcavePolygonShape3D> shape = Ref<ConcavePolygonShape3D>::make();
  shape->set_faces(faces);
  return shape;
}
Ref<ConcavePolygonShape3D> terrain(int cells) {
  PackedVector3Array faces;
  auto at = [](int i, int j) { return Vector3(float(i) * 4, float((i * 7 + j * 3) % 5), float(j) * 4); };
  for (int x = 0; x < cells; ++x)
    for (int z = 0; z < cells; ++z)
      for (Vector3 v : {at(x, z), at(x + 1, z), at(x, z + 1), at(x + 1, z), at(x + 1, z + 1), at(x, z + 1)})
        faces.push_back(v);
  Ref<ConcavePolygonShape3D> shape = Ref<ConcavePolygonShape3D>::make();
  shape->set_faces(faces);
  return shape;
}

TEST_F(DISABLED_EngineBench, CollisionHubScenes) {
  korvex_godot::engine_bench::NoFrameRest back_to_back;
  korvex_godot::engine_bench::print_physics_columns();
  auto hub_row = [](const std::string& what, HubScene& scene, auto&& before, auto&& after) {
    korvex_godot::engine_bench::ProcessCallback process(scene.hub, "KorvexCollisionHub");
    ASSERT_TRUE(process);
    korvex_godot::engine_bench::PhysicsFrame physics;
    print_physics(what.c_str(), physics.measure(
                                    before, [&] { process(0.016); }, after));
  };
  auto nothing = [] {};

  // Static scenes past the chunks a source holds.
  struct Static {
    const char* what;
    int boxes;
    float floor;  // its side, 0 for none
    float spread;
  };
  for (const Static& c : {Static{"hub, static: 2,000 boxes on a floor of 1,000", 2000, 1000, 1000},
                          Static{"hub, static: 2,000 boxes on a floor of 1,500", 2000, 1500, 1500},
                          Static{"hub, static: 20,000 boxes over 1 km", 20000, 0, 1000},
                          Static{"hub, static: 20,000 boxes over 3 km", 20000, 0, 3000}}) {
    HubScene scene({c.spread / 2, 20, c.spread / 2});
    if (c.floor > 0) add_box(scene.world, {c.floor / 2, -0.5f, c.floor / 2}, box_of({c.floor, 1, c.floor}));
    Ref<Shape3D> crate = box_of({1, 1, 1});
    const int side = int(std::ceil(std::sqrt(double(c.boxes))));
    for (int i = 0; i < c.boxes; ++i)
      add_box(scene.world, {float(i % side) * c.spread / float(side), 0.5f, float(i / side) * c.spread / float(side)},
              crate);
    scene.start_hub();
    hub_row(c.what, scene, nothing, nothing);
  }

  // A static body moved by a script among still boxes of 10 km.
  for (int count : {1, 10, 30, 100}) {
    HubScene scene({8, 20, 8});
    Ref<Shape3D> ground = box_of({10000, 1, 10000});
    for (int i = 0; i < count; ++i) add_box(scene.world, {0, -0.5f - float(i) * 2, 0}, ground);
    StaticBody3D* moved = add_box(scene.world, {8, 1, 8}, box_of({1, 1, 1}));
    bool there = false;
    auto move = [&] {
      there = !there;
      moved->set_position({there ? 40.0f : 8.0f, 1, 8});
    };
    {
      korvex_godot::engine_bench::PhysicsFrame physics;
      print_physics(with_count("engine frame, no hub: body moved among 10 km boxes", count).c_str(),
                    physics.measure(
                        move, [] { frames(1); }, nothing));
    }
    scene.start_hub();
    hub_row(with_count("hub, a body moved among 10 km boxes", count), scene, move, nothing);
  }

  // The first frame of a concave shape.
  for (int count : {10000, 100000}) {
    HubScene scene({128, 20, 128});
    Ref<ConcavePolygonShape3D> shape = random_triangles(count, 256);
    scene.start_hub();
    StaticBody3D* body = nullptr;
    auto add = [&] { body = add_box(scene.world, {0, 0, 0}, Ref<Shape3D>(shape.ptr())); };
    auto take_away = [&] {
      scene.world->remove_child(body);
      Object::free_object(body);
      frames(1);
    };
    hub_row(with_count("hub, first frame of a shape of triangles", count), scene, add, take_away);
  }

  // A terrain moved every frame.
  for (int cells : {128, 256}) {
    HubScene scene({float(cells) * 2, 20, float(cells) * 2});
    StaticBody3D* body = add_box(scene.world, {0, 0, 0}, Ref<Shape3D>(terrain(cells).ptr()));
    scene.start_hub();
    int f = 0;
    auto move = [&] { body->set_position({float(++f % 3), 0, 0}); };
    hub_row(with_count("hub, a moving terrain of triangles", cells * cells * 2), scene, move, nothing);
  }

  // Churn: 1,000 bodies added and 1,000 removed before each frame.
  for (int count : {10000, 50000}) {
    HubScene scene({100, 20, 100});
    Ref<Shape3D> crate = box_of({1, 1, 1});
    const int side = int(std::ceil(std::sqrt(double(count))));
    std::vector<StaticBody3D*> bodies;
    for (int i = 0; i < count; ++i)
      bodies.push_back(add_box(scene.world, {float(i % side) * 2, 0.5f, float(i / side) * 2}, crate));
    scene.start_hub();
    size_t oldest = 0;
    int made = count;
    auto churn = [&] {
      for (int i = 0; i < 1000; ++i) {
        StaticBody3D* gone = bodies[oldest];
        bodies[oldest] = add_box(scene.world, {float(made % side) * 2, 0.5f, float((made / side) % side) * 2}, crate);
        ++made;
        oldest = (oldest + 1) % bodies.size();
        scene.world->remove_child(gone);
        Object::free_object(gone);
      }
    };
    hub_row(with_count("hub, 1,000 added and 1,000 removed a frame among", count), scene, churn, nothing);
    // What the engine spends putting its list of the world's children in
    // order again, which it does on the first question of a child's place
    // among them after a removal (the hub's frame asks it).
    double order = 1e30;
    for (int round = 0; round < ROUNDS; ++round) {
      churn();
      order = std::min(order, korvex_testing::best_seconds(1, [&] { (void)scene.world->get_child_count(false); }));
      frames(1);
    }
    std::printf("  (of which the engine's ordering of the world's%s children again after the removals: %.3f ms)\n",
                with_count("", count + 2).c_str(), order * 1e3);
    std::fflush(stdout);
  }

  // The registry's scene of heavy churn: 1,000 rigid bodies freed and 1,000
  // added a frame among 10,000 and 50,000 under 250 parents, beside the
  // engine's physics frame with the same churn.
  for (int count : {10000, 50000}) {
    HubScene scene({500, 20, 500});
    ChurnedBodies bodies(count, scene.world);
    scene.start_hub();
    hub_row(
        with_count("hub, churn of 1,000 rigid bodies under 250 parents among", count), scene,
        [&] { bodies.churn(1000); }, nothing);
  }

  // Static mixed scenes.
  for (int count : {20000, 50000, 100000}) {
    HubScene scene({100, 20, 100});
    std::vector<Node3D*> parents;
    for (int i = 0; i < 250; ++i) {
      parents.push_back(new Node3D);
      scene.world->add_child(parents.back());
    }
    std::vector<int> order(size_t(count), 0);
    for (int i = 0; i < count; ++i) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(11));
    const int side = int(std::ceil(std::sqrt(double(count))));
    for (int i : order) {
      Ref<Shape3D> own;
      switch (i % 4) {
        case 0: own = box_of({1, 1, 1}); break;
        case 1: own = Ref<Shape3D>(Ref<SphereShape3D>::make().ptr()); break;
        case 2: own = Ref<Shape3D>(Ref<CapsuleShape3D>::make().ptr()); break;
        default: own = Ref<Shape3D>(Ref<CylinderShape3D>::make().ptr()); break;
      }
      add_box(parents[size_t(i) % parents.size()], {float(i % side) * 2, 0.5f, float(i / side) * 2}, own);
    }
    scene.start_hub();
    hub_row(with_count("hub, static mixed scene of", count), scene, nothing, nothing);
  }
}

}  // namespace
