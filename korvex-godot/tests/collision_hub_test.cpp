// KorvexCollisionHub in the engine, as its scripts meet it: the stats of a fresh hub and of one that ran a frame, the
// view's nodes, text and redraw cadence, F7 and the "--collision-view"
// switch as the engine's command line gives it, the consumer "godot" following the camera, and the host scene's
// colliders entering the store as the source "korvex" frame by frame: every change between frames (nodes added,
// removed, moved, reparented, re-shaped) as a walk of the scene would hand it over, and what the engine gives no
// notice of within the hub's turn, among 10,000 shapes within the frames the README states.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "collision_hub.hpp"
#include "collision_import.hpp"

#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"
#include "support/every_signal.hpp"
#include "support/freeing_handlers.hpp"
#include "support/scene_nodes.hpp"
#include "support/scene_walks.hpp"

using namespace godot;
using korvex_godot::engine_testing::add_node;
using korvex_godot::engine_testing::add_shape;
using korvex_godot::engine_testing::box_of;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::host_chunks;
using korvex_godot::engine_testing::HostChunks;
using korvex_godot::engine_testing::SceneChange;
using korvex_godot::engine_testing::tree;
using korvex_godot::engine_testing::walk_whole;
using korvex_godot::engine_testing::Walked;

namespace {

constexpr int64_t F7 = 4194338;
constexpr int64_t CTRL_MASK = 1 << 26;

std::vector<std::string> keys_of(const Dictionary& d) {
  std::vector<std::string> keys;
  for (auto& [k, v] : d.entries()) keys.push_back(String(k).utf8());
  return keys;
}

std::vector<std::string> texts(const PackedStringArray& list) {
  std::vector<std::string> out;
  for (const String& s : list) out.push_back(s.utf8());
  return out;
}

Node3D* new_hub() {
  return Object_cast<Node3D>(Object_cast<Object>(ClassDB::get_singleton()->instantiate("KorvexCollisionHub")));
}

class Hub : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    world = new Node3D;
    tree()->get_root()->add_child(world);
    hub = new_hub();
  }
  void TearDown() override {
    // A hub never added is the test's to free.
    if (hub && !hub->is_inside_tree() && !hub->get_parent()) Object::free_object(hub);
    InEngine::TearDown();
  }

  Camera3D* camera_at(Vector3 at) {
    auto* camera = new Camera3D;
    camera->set_position(at);
    world->add_child(camera);
    camera->make_current();
    return camera;
  }
  Dictionary stats() const { return hub->call("get_stats"); }
  Dictionary source(const char* name) const { return Dictionary(stats()["sources"])[String(name)]; }
  Label* label() const { return Object_cast<Label>(hub->find_child("CollisionView", false, false)->get_child(0)); }
  MeshInstance3D* outlines() const {
    return Object_cast<MeshInstance3D>(hub->find_child("ChunkOutlines", false, false));
  }
  std::string text() const { return label()->get_text().utf8(); }

  Node3D* world = nullptr;
  Node3D* hub = nullptr;
};

TEST_F(Hub, AFreshHubHasEmptyStats) {
  Dictionary s = stats();
  EXPECT_EQ(keys_of(s), (std::vector<std::string>{"sources", "imported", "korvex_shapes", "consumers"}));
  EXPECT_TRUE(Dictionary(s["sources"]).is_empty());
  EXPECT_EQ(int64_t(s["imported"]), 0);
  EXPECT_EQ(int64_t(s["korvex_shapes"]), 0);
  EXPECT_EQ(s["consumers"].get_type(), Variant::PACKED_STRING_ARRAY);
  EXPECT_TRUE(PackedStringArray(s["consumers"]).is_empty());
  // Showing the view before it has nodes only sets the flag.
  hub->call("set_debug_visible", true);
  EXPECT_TRUE(bool(hub->call("is_debug_visible")));
  Object::free_object(hub);
  hub = nullptr;
  EXPECT_TRUE(errors().empty());
}

TEST_F(Hub, ReadyBuildsTheHiddenView) {
  world->add_child(hub);
  EXPECT_EQ(hub->get_process_priority(), -100);
  EXPECT_EQ(tree()->get_first_node_in_group("korvex_collision_hub"), hub);
  EXPECT_NE(Object_cast<Node3D>(hub->find_child("Imported", false, false)), nullptr);
  ASSERT_NE(outlines(), nullptr);
  EXPECT_FALSE(outlines()->is_visible());
  EXPECT_NE(Object_cast<ImmediateMesh>(outlines()->get_mesh().ptr()), nullptr);
  auto* lines = Object_cast<StandardMaterial3D>(outlines()->get_material_override().ptr());
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(lines->get_shading_mode(), BaseMaterial3D::SHADING_MODE_UNSHADED);
  EXPECT_TRUE(lines->get_flag(BaseMaterial3D::FLAG_ALBEDO_FROM_VERTEX_COLOR));
  auto* layer = Object_cast<CanvasLayer>(hub->find_child("CollisionView", false, false));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_layer(), 11);
  ASSERT_NE(label(), nullptr);
  EXPECT_FALSE(label()->is_visible());
  EXPECT_EQ(label()->get_position(), Vector2(16, 72));
  EXPECT_EQ(label()->get_theme_color("font_color"), Color(1.0f, 0.75f, 0.4f, 1.0f));
  EXPECT_EQ(label()->get_theme_color("font_shadow_color"), Color(0, 0, 0, 0.8f));
  EXPECT_TRUE(errors().empty());
}

TEST_F(Hub, OneFrameWithACameraAndNothingElse) {
  world->add_child(hub);
  Camera3D* camera = camera_at({8, 8, 8});
  frames(1);
  Dictionary s = stats();
  Dictionary sources = s["sources"];
  EXPECT_EQ(keys_of(sources), (std::vector<std::string>{"korvex"}));
  Dictionary korvex = sources["korvex"];
  EXPECT_EQ(keys_of(korvex), (std::vector<std::string>{"chunks", "boxes", "triangles", "refused"}));
  for (const char* key : {"chunks", "boxes", "triangles", "refused"}) EXPECT_EQ(int64_t(korvex[key]), 0) << key;
  EXPECT_EQ(int64_t(s["imported"]), 0);
  EXPECT_EQ(int64_t(s["korvex_shapes"]), 0);
  EXPECT_EQ(texts(s["consumers"]), (std::vector<std::string>{"godot"}));

  hub->call("set_debug_visible", true);
  EXPECT_TRUE(label()->is_visible());
  EXPECT_TRUE(outlines()->is_visible());
  EXPECT_EQ(
      text(),
      "Collision view (F7)\n  korvex: 0 chunks, 0 boxes, 0 triangles\n  Godot imported 0 chunks from other games");
  EXPECT_EQ(Object_cast<ImmediateMesh>(outlines()->get_mesh().ptr())->get_surface_count(), 0);

  // A frame without a camera takes the hub's position out; so does leaving.
  world->remove_child(camera);
  Object::free_object(camera);
  frames(1);
  EXPECT_TRUE(PackedStringArray(stats()["consumers"]).is_empty());
  camera_at({0, 0, 0});
  frames(1);
  EXPECT_EQ(texts(stats()["consumers"]), (std::vector<std::string>{"godot"}));
  world->remove_child(hub);
  EXPECT_TRUE(PackedStringArray(stats()["consumers"]).is_empty());
  EXPECT_EQ(int64_t(source("korvex")["chunks"]), 0);  // the store stays
  Object::free_object(hub);
  hub = nullptr;
  EXPECT_TRUE(errors().empty());
}

TEST_F(Hub, TheScenesCollidersBecomeTheSourceKorvexEveryFrame) {
  auto* floor = new StaticBody3D;
  world->add_child(floor);
  auto* floor_shape = new CollisionShape3D;
  Ref<BoxShape3D> slab = Ref<BoxShape3D>::make();
  slab->set_size({20, 1, 2});  // x from 6 to 26: two chunks
  floor_shape->set_shape(Ref<Shape3D>(slab.ptr()));
  floor_shape->set_position({16, 8, 8});
  floor->add_child(floor_shape);
  auto* ball = new RigidBody3D;
  ball->set_position({4, 4, 4});
  world->add_child(ball);
  auto* ball_shape = new CollisionShape3D;
  Ref<SphereShape3D> sphere = Ref<SphereShape3D>::make();
  sphere->set_radius(1);
  ball_shape->set_shape(Ref<Shape3D>(sphere.ptr()));
  ball->add_child(ball_shape);
  world->add_child(hub);
  camera_at({8, 8, 8});

  frames(1);
  EXPECT_EQ(int64_t(stats()["korvex_shapes"]), 2);
  EXPECT_EQ(int64_t(source("korvex")["chunks"]), 2);
  EXPECT_EQ(int64_t(source("korvex")["boxes"]), 3);
  // The host scene is never imported back.
  EXPECT_EQ(int64_t(stats()["imported"]), 0);
  EXPECT_EQ(Object_cast<Node>(hub->find_child("Imported", false, false))->get_child_count(), 0);

  // The moving body is exported where it is now.
  ball->set_position({40, 4, 4});
  frames(1);
  EXPECT_EQ(int64_t(source("korvex")["chunks"]), 3);
  EXPECT_EQ(int64_t(source("korvex")["boxes"]), 3);

  // Without colliders the source empties but stays.
  ball_shape->set_disabled(true);
  floor->remove_child(floor_shape);
  Object::free_object(floor_shape);
  frames(1);
  EXPECT_EQ(int64_t(stats()["korvex_shapes"]), 0);
  EXPECT_EQ(keys_of(stats()["sources"]), (std::vector<std::string>{"korvex"}));
  EXPECT_EQ(int64_t(source("korvex")["chunks"]), 0);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Hub, TheViewIsRedrawnWhenShownAndEveryTenthFrame) {
  world->add_child(hub);
  camera_at({8, 8, 8});
  hub->call("set_debug_visible", true);
  EXPECT_EQ(text(), "Collision view (F7)\n  Godot imported 0 chunks from other games");
  frames(9);
  EXPECT_EQ(text(), "Collision view (F7)\n  Godot imported 0 chunks from other games");
  frames(1);
  EXPECT_EQ(
      text(),
      "Collision view (F7)\n  korvex: 0 chunks, 0 boxes, 0 triangles\n  Godot imported 0 chunks from other games");

  // Hiding leaves the text and outlines as they were.
  auto* pair = new StaticBody3D;
  world->add_child(pair);
  for (float x : {2.0f, 5.0f}) {
    auto* shape = new CollisionShape3D;
    shape->set_shape(Ref<Shape3D>(Ref<BoxShape3D>::make().ptr()));
    shape->set_position({x, 2, 2});
    pair->add_child(shape);
  }
  hub->call("set_debug_visible", false);
  frames(10);
  EXPECT_FALSE(label()->is_visible());
  EXPECT_EQ(
      text(),
      "Collision view (F7)\n  korvex: 0 chunks, 0 boxes, 0 triangles\n  Godot imported 0 chunks from other games");
  auto* mesh = Object_cast<ImmediateMesh>(outlines()->get_mesh().ptr());
  EXPECT_EQ(mesh->get_surface_count(), 0);
  // Shown again: redrawn at once, two boxes in the host's chunk outline it.
  hub->call("set_debug_visible", true);
  EXPECT_EQ(
      text(),
      "Collision view (F7)\n  korvex: 1 chunks, 2 boxes, 0 triangles\n  Godot imported 0 chunks from other games");
  ASSERT_EQ(mesh->get_surface_count(), 1);
  EXPECT_EQ(PackedVector3Array(mesh->surface_get_arrays(0)[Mesh::ARRAY_VERTEX]).size(), 24);
  EXPECT_TRUE(errors().empty());
}

TEST_F(Hub, F7TogglesOnThePhysicalKeyAndTheSwitchMustMatchWhole) {
  // The engine's own command line: the switch shows the view from the start
  // only when one argument is it whole.
  bool shown = false;
  for (const String& arg : OS::get_singleton()->get_cmdline_user_args()) shown |= arg.utf8() == "--collision-view";
  {
    Node3D* one = new_hub();
    world->add_child(one);
    EXPECT_EQ(bool(one->call("is_debug_visible")), shown);
    auto* shown_label = Object_cast<Label>(one->find_child("CollisionView", false, false)->get_child(0));
    EXPECT_EQ(shown_label->is_visible(), shown);
    // Shown from the start means drawn from the start.
    EXPECT_EQ(shown_label->get_text().utf8().empty(), !shown);
    world->remove_child(one);
    Object::free_object(one);
  }
  if (shown) GTEST_SKIP() << "the engine was started with the switch; the toggle is checked without it";

  world->add_child(hub);
  auto press = [&](int64_t physical, int64_t keycode, bool echo) {
    Ref<InputEventKey> key = Ref<InputEventKey>::make();
    key->set_physical_keycode(Key(physical));
    key->set_keycode(Key(keycode));
    key->set_pressed(true);
    key->set_echo(echo);
    tree()->get_root()->push_input(Ref<InputEvent>(key.ptr()));
    return tree()->get_root()->is_input_handled();
  };
  EXPECT_TRUE(press(F7, F7 | CTRL_MASK, false));  // a modifier changes nothing
  EXPECT_TRUE(bool(hub->call("is_debug_visible")));
  EXPECT_FALSE(press(F7, F7, true));  // held down: echoes are ignored
  EXPECT_TRUE(bool(hub->call("is_debug_visible")));
  EXPECT_FALSE(press(F7 + 1, F7, false));  // another physical key
  EXPECT_TRUE(bool(hub->call("is_debug_visible")));
  EXPECT_TRUE(press(F7, 0, false));
  EXPECT_FALSE(bool(hub->call("is_debug_visible")));
  EXPECT_TRUE(errors().empty());
}

// Run by an engine started with look-alikes of the switch after its own
// arguments ("--collision-view=1", "--collision-viewer"): they show nothing.
using HubSwitches = Hub;

TEST_F(HubSwitches, OnlyTheWholeSwitchShowsTheView) {
  std::vector<std::string> args;
  for (const String& arg : OS::get_singleton()->get_cmdline_user_args()) args.push_back(arg.utf8());
  ASSERT_NE(std::find(args.begin(), args.end(), "--collision-viewer"), args.end()) << "started without the look-alikes";
  ASSERT_EQ(std::find(args.begin(), args.end(), "--collision-view"), args.end());
  world->add_child(hub);
  EXPECT_FALSE(bool(hub->call("is_debug_visible")));
  EXPECT_FALSE(label()->is_visible());
}

TEST_F(Hub, TwoHubsEachHoldTheirOwnSceneSource) {
  Node3D* second = new_hub();
  world->add_child(hub);
  world->add_child(second);
  camera_at({0, 0, 0});
  frames(1);
  for (Node3D* one : {hub, second}) {
    Dictionary s = one->call("get_stats");
    EXPECT_EQ(texts(s["consumers"]), (std::vector<std::string>{"godot"}));
    EXPECT_EQ(keys_of(s["sources"]), (std::vector<std::string>{"korvex"}));
  }
  // Views take the group's first.
  EXPECT_EQ(tree()->get_first_node_in_group("korvex_collision_hub"), hub);
}

namespace kcol = korvex_core::collision;

// `count` static bodies under `world` with a unit box each (one shape shared
// by all), in rows of `per_row`, 2 units apart.
std::vector<StaticBody3D*> crate_rows(Node* world, int count, int per_row) {
  Ref<Shape3D> crate = box_of({1, 1, 1});
  std::vector<StaticBody3D*> bodies;
  for (int i = 0; i < count; ++i) {
    bodies.push_back(add_node<StaticBody3D>(world, {float(i % per_row) * 2 + 1, 1, float(i / per_row) * 2 + 1}));
    add_shape(bodies.back(), crate);
  }
  return bodies;
}

void free_node(Node* node) {
  node->get_parent()->remove_child(node);
  Object::free_object(node);
}

// After each change and one frame the hub's source is what a walk of the
// scene, handed over whole, makes of it: the same chunks with the same
// content in the same order.
TEST_F(Hub, ChangesBetweenFramesReachTheStoreAsAWalkHandsThemOver) {
  world->add_child(hub);
  camera_at({8, 8, 8});
  auto* early = add_node<Node3D>(world);  // comes before what is added later
  Ref<Shape3D> crate = box_of({1, 1, 1});
  auto* crate_body = add_node<StaticBody3D>(world, {4, 4, 4});
  CollisionShape3D* crate_shape = add_shape(crate_body, crate);
  auto* ball = add_node<RigidBody3D>(world, {8, 20, 8});
  ball->set_freeze_enabled(true);
  add_shape(ball, Ref<Shape3D>(Ref<SphereShape3D>::make().ptr()));
  auto* turned = new Node3D;
  turned->set_transform(Transform3D(Basis({0, 0, 2}, {0, 2, 0}, {-2, 0, 0}), Vector3(40, 0, 0)));
  world->add_child(turned);
  StaticBody3D* second = nullptr;
  Ref<ConcavePolygonShape3D> faces = Ref<ConcavePolygonShape3D>::make();
  faces->set_faces(korvex_godot::engine_testing::packed<PackedVector3Array>(
      {{1, 1, 1}, {40, 1, 1}, {1, 1, 5}, {2, 3, 2}, {30, 3, 2}, {2, 3, 4}}));
  const SceneChange steps[] = {
      {"the first frame", [] {}},
      {"a body added",
       [&] {
         second = add_node<StaticBody3D>(world, {5, 4, 4});
         add_shape(second, crate);
       }},
      {"a body added before the others in the tree, in their chunk",
       [&] {
         add_shape(add_node<StaticBody3D>(early, {6, 4, 4}), box_of({1, 2, 1}));
       }},
      {"a static body moved by a script",
       [&] {
         crate_body->set_position({20, 4, 4});
       }},
      {"a shape node moved within its body",
       [&] {
         crate_shape->set_position({0, 1, 0});
       }},
      {"a rigid body moved across chunks",
       [&] {
         ball->set_position({24, 20, 8});
       }},
      {"a body reparented under a turned, scaled parent", [&] { second->reparent(turned, false); }},
      {"the shared shape resized",
       [&] {
         Object_cast<BoxShape3D>(crate.ptr())->set_size({3, 1, 1});
       }},
      {"a shape swapped for a sphere", [&] { crate_shape->set_shape(Ref<Shape3D>(Ref<SphereShape3D>::make().ptr())); }},
      {"the new shape resized", [&] { Object_cast<SphereShape3D>(crate_shape->get_shape().ptr())->set_radius(4); }},
      {"a shape disabled", [&] { crate_shape->set_disabled(true); }},
      {"and enabled again", [&] { crate_shape->set_disabled(false); }},
      {"a concave shape added across chunks",
       [&] { add_shape(add_node<StaticBody3D>(world), Ref<Shape3D>(faces.ptr())); }},
      {"its faces changed",
       [&] {
         faces->set_faces(korvex_godot::engine_testing::packed<PackedVector3Array>({{1, 2, 1}, {9, 2, 1}, {1, 2, 5}}));
       }},
      {"a body under an area, under the hub, and as an internal child: none exported",
       [&] {
         add_shape(add_node<StaticBody3D>(add_node<Area3D>(world)), crate);
         add_shape(add_node<StaticBody3D>(hub), crate);
         auto* inner = new StaticBody3D;
         add_shape(inner, crate);
         early->add_child(inner, false, Node::INTERNAL_MODE_BACK);
       }},
      {"a parent and its body taken out of the tree", [&] { world->remove_child(turned); }},
      {"a body freed", [&] { free_node(crate_body); }},
      {"nothing changed", [] {}},
  };
  for (const SceneChange& step : steps) {
    step.edit();
    frames(1);
    const Walked walked = walk_whole(world, hub);
    const kcol::CollisionStore& store = korvex_godot::find_collision_hub(world)->store();
    EXPECT_EQ(host_chunks(store), host_chunks(walked.store)) << step.what;
    EXPECT_EQ(store.source_stats(), walked.store.source_stats()) << step.what;
    EXPECT_EQ(uint64_t(int64_t(stats()["korvex_shapes"])), walked.shapes) << step.what;
  }
  Object::free_object(turned);
  EXPECT_TRUE(errors().empty());
}

// The frames the store takes to hold `want`: none when it does, and one
// more than `most` when it still does not after that many.
int frames_until_held(const kcol::CollisionStore& store, const HostChunks& want, int most) {
  int taken = 0;
  while (host_chunks(store) != want && taken <= most) {
    frames(1);
    ++taken;
  }
  return taken;
}

// What the engine gives no notice of (a static body moved, a shape disabled
// or swapped by a script) is seen within one turn of the hub's look at its
// shapes: COLLIDER_TURN of them a frame.
TEST_F(Hub, WhatTheEngineGivesNoNoticeOfIsSeenWithinATurn) {
  const int count = int(korvex_godot::COLLIDER_TURN) * 3 + 5;
  const int turn = (count + int(korvex_godot::COLLIDER_TURN) - 1) / int(korvex_godot::COLLIDER_TURN);
  const std::vector<StaticBody3D*> bodies = crate_rows(world, count, 8);
  world->add_child(hub);
  frames(1);
  const kcol::CollisionStore& store = korvex_godot::find_collision_hub(world)->store();
  auto walked = [&] { return host_chunks(walk_whole(world, hub).store); };
  const SceneChange steps[] = {
      {"a static body moved",
       [&] {
         bodies[count / 2]->set_position({200, 1, 1});
       }},
      {"a shape disabled", [&] { Object_cast<CollisionShape3D>(bodies[7]->get_child(0))->set_disabled(true); }},
      {"a shape swapped",
       [&] {
         Object_cast<CollisionShape3D>(bodies[count - 1]->get_child(0))->set_shape(box_of({9, 9, 9}));
       }},
  };
  for (const SceneChange& step : steps) {
    step.edit();
    const HostChunks want = walked();
    const int taken = frames_until_held(store, want, turn);
    EXPECT_EQ(host_chunks(store), want) << step.what;
    EXPECT_LE(taken, turn) << step.what;
  }
}

// A shape swapped for a new one that the engine made in the memory of the
// one it replaced (freed by the swap: nothing else held it) is another shape
// to the hub's turn, though it lies where the old one lay.
TEST_F(Hub, AShapeSwappedForOneMadeInTheFreedOnesMemoryIsSeenWithinATurn) {
  const int count = int(korvex_godot::COLLIDER_TURN) * 2 + 3;
  const int turn = (count + int(korvex_godot::COLLIDER_TURN) - 1) / int(korvex_godot::COLLIDER_TURN);
  const std::vector<StaticBody3D*> bodies = crate_rows(world, count, 8);
  auto* node = Object_cast<CollisionShape3D>(bodies[size_t(count) / 2]->get_child(0));
  node->set_shape(box_of({1, 1, 1}));  // its own
  world->add_child(hub);
  frames(2);
  const kcol::CollisionStore& store = korvex_godot::find_collision_hub(world)->store();
  const GDExtensionObjectPtr old = node->get_shape()->_owner;
  node->set_shape(Ref<Shape3D>());
  // The allocator gives the freed memory to one of the next shapes of its
  // size (one under a sanitizer's quarantine may not: the swap is seen all
  // the same).
  std::vector<Ref<Shape3D>> others;
  Ref<Shape3D> made;
  for (int i = 0; i < 64 && made.is_null(); ++i) {
    Ref<Shape3D> shape = box_of({9, 9, 9});
    if (shape->_owner == old)
      made = shape;
    else
      others.push_back(shape);
  }
  if (made.is_null()) made = box_of({9, 9, 9});
  node->set_shape(made);
  others.clear();
  const HostChunks want = host_chunks(walk_whole(world, hub).store);
  const int taken = frames_until_held(store, want, turn);
  EXPECT_EQ(host_chunks(store), want);
  EXPECT_LE(taken, turn);
}

// The longest the hub takes to see what the engine gives no notice of is one
// turn of its shapes, COLLIDER_TURN a frame: for 10,000 shapes 20 frames
// (the README states it), wherever in the turn the changed bodies stand.
TEST_F(Hub, StaticBodiesMovedAmongTenThousandAreSeenWithinTwentyFrames) {
  constexpr int COUNT = 10000;
  constexpr int WITHIN = 20;
  const std::vector<StaticBody3D*> bodies = crate_rows(world, COUNT, 100);
  world->add_child(hub);
  frames(3);  // learnt, then two turns on
  // One body in every thousand moves: one of them the turn has just passed.
  for (int i = 0; i < COUNT; i += 1000) bodies[size_t(i)]->set_position({float(i) / 100 + 300, 1, 300});
  const HostChunks want = host_chunks(walk_whole(world, hub).store);
  const kcol::CollisionStore& store = korvex_godot::find_collision_hub(world)->store();
  const int taken = frames_until_held(store, want, WITHIN);
  EXPECT_EQ(host_chunks(store), want);
  EXPECT_LE(taken, WITHIN);
}

// Leaving the tree and coming back: the scene is learnt again, and the store
// holds what a walk hands over, with no chunk left of what went meanwhile.
TEST_F(Hub, AHubThatLeftAndCameBackLearnsTheSceneAgain) {
  auto* kept = add_node<StaticBody3D>(world, {4, 4, 4});
  add_shape(kept, box_of({1, 1, 1}));
  auto* gone = add_node<StaticBody3D>(world, {40, 4, 4});
  add_shape(gone, box_of({1, 1, 1}));
  world->add_child(hub);
  frames(1);
  world->remove_child(hub);
  free_node(gone);
  add_shape(add_node<StaticBody3D>(world, {70, 4, 4}), box_of({1, 1, 1}));
  world->add_child(hub);
  frames(1);
  EXPECT_EQ(host_chunks(korvex_godot::find_collision_hub(world)->store()), host_chunks(walk_whole(world, hub).store));
  EXPECT_EQ(int64_t(source("korvex")["chunks"]), 2);
}

// The hub's warnings that a shape, or a part of the scene, is left out.
std::vector<std::string> left_out_warnings() {
  std::vector<std::string> out;
  for (const std::string& line :
       korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::WARNING))
    if (line.find("KorvexCollisionHub:") != std::string::npos) out.push_back(line);
  return out;
}

korvex_godot::SceneColliderExport::Counts export_counts(Node* world) {
  return korvex_godot::find_collision_hub(world)->scene_export().counts();
}

// A shape is cut when it changes and kept while it stands still: a static
// body a script moves every frame among shapes that don't move costs one
// cut a frame and never a walk of the scene, also when the shapes around
// it span more chunks than a shape is cut into, or than the source holds.
TEST_F(Hub, AShapeStandingStillIsCutOnceWhileAnotherMoves) {
  struct Case {
    const char* what;
    Vector3 size;
    int count;
    float spacing;  // along z, between the still boxes' centres
    bool held;      // whether the moved body's chunk is among those the source holds
  };
  const Case cases[] = {
      {"30 boxes of 10 km, over the chunks a shape is cut into", {10000, 1, 10000}, 30, 0, true},
      {"30 boxes of 10 km apart, over the chunks the source holds", {10000, 1, 10000}, 30, 20000, false},
      {"200 small boxes", {2, 2, 2}, 200, 3, true},
  };
  for (const Case& c : cases) {
    auto* scene = add_node<Node3D>(world);
    Ref<Shape3D> ground = box_of(c.size);
    for (int i = 0; i < c.count; ++i) add_shape(add_node<StaticBody3D>(scene, {0, 0.5f, float(i) * c.spacing}), ground);
    auto* moved = add_node<StaticBody3D>(scene, {8, 0.5f, 8});
    add_shape(moved, box_of({1, 1, 1}));
    if (!hub->is_inside_tree()) world->add_child(hub);
    frames(2);
    const auto before = export_counts(world);
    constexpr int FRAMES = 6;
    for (int f = 0; f < FRAMES; ++f) {
      moved->set_position({f % 2 ? 8.0f : 40.0f, 0.5f, 8});
      frames(1);
    }
    const auto after = export_counts(world);
    EXPECT_EQ(after.walks, before.walks) << c.what;
    EXPECT_LE(after.cuts - before.cuts, uint64_t(FRAMES)) << c.what;
    EXPECT_GE(after.cuts - before.cuts, uint64_t(FRAMES) - 1) << c.what;  // it was seen
    // The moved body's chunk holds it beside the still boxes there.
    const kcol::CollisionStore& store = korvex_godot::find_collision_hub(world)->store();
    const auto chunk = store.chunk("korvex", kcol::chunk_of_point({moved->get_position().x, 0.5f, 8}));
    if (c.held) {
      ASSERT_TRUE(chunk.has_value()) << c.what;
      EXPECT_TRUE(std::any_of(chunk->data.boxes.begin(), chunk->data.boxes.end(), [&](const kcol::CollisionBox& box) {
        return box.half.x == 0.5f;
      })) << c.what;
    }
    world->remove_child(scene);
    Object::free_object(scene);
    frames(1);
  }
}

// A shape whose size or place isn't a finite number, or that reaches beyond
// any scene, is left out with one warning naming it, however many bodies
// share it, and the hub goes on; sized again, it comes back.
TEST_F(Hub, AShapeOfNoFiniteSizeIsLeftOutWithOneWarning) {
  struct Case {
    const char* what;
    Vector3 size;
    const char* said;
  };
  const float inf = std::numeric_limits<float>::infinity();
  const Case cases[] = {
      {"NaN", {std::nanf(""), 1, 1}, "not a finite number"},
      {"infinite", {1, inf, 1}, "not a finite number"},
      {"1e30", {1e30f, 1, 1}, "farther than 16777216 units"},
      {"4e7 at the origin", {1, 1, 4e7f}, "farther than 16777216 units"},
  };
  world->add_child(hub);
  for (const Case& c : cases) {
    auto* scene = add_node<Node3D>(world);
    const std::vector<StaticBody3D*> bodies = crate_rows(scene, 2000, 50);
    frames(1);
    EXPECT_GT(int64_t(source("korvex")["chunks"]), 0) << c.what;
    korvex_godot::engine_testing::clear_output();
    Ref<Shape3D> shared = Object_cast<CollisionShape3D>(bodies[0]->get_child(0))->get_shape();
    Object_cast<BoxShape3D>(shared.ptr())->set_size(c.size);
    frames(3);
    const std::vector<std::string> said = left_out_warnings();
    ASSERT_EQ(said.size(), 1u) << c.what;
    EXPECT_NE(said[0].find(c.said), std::string::npos) << said[0];
    EXPECT_NE(said[0].find("left out"), std::string::npos) << said[0];
    EXPECT_EQ(int64_t(source("korvex")["chunks"]), 0) << c.what;
    Object_cast<BoxShape3D>(shared.ptr())->set_size({1, 1, 1});
    frames(1);
    EXPECT_GT(int64_t(source("korvex")["chunks"]), 0) << c.what;
    world->remove_child(scene);
    Object::free_object(scene);
    frames(1);
  }
}

// A static scene whose chunks pass the source's limit keeps the chunks it
// can, says once that the rest are left out, and then costs its frames no
// walk and no cut; a chunk left out gets in once room frees.
TEST_F(Hub, AStaticScenePastTheChunkLimitIsNotWalkedEachFrame) {
  // A floor of 1,400 units (7,744 chunks) and 2,000 boxes above it, each in
  // a chunk of its own: 9,744 chunks.
  Ref<Shape3D> floor = box_of({1400, 1, 1400});
  add_shape(add_node<StaticBody3D>(world, {700, 0.5f, 700}), floor);
  Ref<Shape3D> crate = box_of({1, 1, 1});
  std::vector<StaticBody3D*> crates;
  for (int i = 0; i < 2000; ++i) {
    crates.push_back(add_node<StaticBody3D>(world, {float(i % 45) * 32 + 8, 24, float(i / 45) * 32 + 8}));
    add_shape(crates.back(), crate);
  }
  world->add_child(hub);
  frames(1);
  const auto learnt = export_counts(world);
  frames(5);
  const auto after = export_counts(world);
  EXPECT_EQ(after.walks, learnt.walks);
  EXPECT_EQ(after.cuts, learnt.cuts);
  EXPECT_EQ(int64_t(source("korvex")["chunks"]), int64_t(kcol::MAX_CHUNKS_PER_SOURCE));
  const int64_t refused = source("korvex")["refused"];
  EXPECT_EQ(refused, 9744 - int64_t(kcol::MAX_CHUNKS_PER_SOURCE));
  const std::vector<std::string> said = left_out_warnings();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("1552 chunks are left out"), std::string::npos) << said[0];
  // Room frees: the floor goes, and every crate's chunk gets in.
  free_node(world->get_child(0));
  frames(2);
  EXPECT_EQ(int64_t(source("korvex")["chunks"]), 2000);
  EXPECT_EQ(left_out_warnings().size(), 1u);
}

// The triangles of a concave shape are read and cut within a budget a frame:
// a shape larger than it is read and exported over the next frames, within
// ceil((T + C) / budget) frames of its T triangles and C chunk cuts, as a
// walk hands it over; moving every frame it
// keeps its last cut meanwhile and is exported within twice that once it
// stops. A shape needing more than the most frames a cut may take is left
// out with one warning.
TEST_F(Hub, ATerrainIsCutOverFramesWithinItsStatedDelay) {
  // 96 x 96 cells of 4 units, two triangles each.
  constexpr int CELLS = 96;
  PackedVector3Array faces;
  for (int x = 0; x < CELLS; ++x)
    for (int z = 0; z < CELLS; ++z) {
      auto at = [](int i, int j) { return Vector3(float(i) * 4, float((i * 7 + j * 3) % 5), float(j) * 4); };
      for (Vector3 v : {at(x, z), at(x + 1, z), at(x, z + 1), at(x + 1, z), at(x + 1, z + 1), at(x, z + 1)})
        faces.push_back(v);
    }
  Ref<ConcavePolygonShape3D> terrain = Ref<ConcavePolygonShape3D>::make();
  terrain->set_faces(faces);
  world->add_child(hub);
  frames(1);
  auto* body = add_node<StaticBody3D>(world, {1, 0, 1});
  add_shape(body, Ref<Shape3D>(terrain.ptr()));
  std::vector<kcol::CollisionBox> boxes;
  std::vector<korvex_core::Triangle> triangles;
  korvex_godot::scan_scene_colliders(world, hub, boxes, triangles);
  std::size_t work = triangles.size();  // each read, then cut
  for (const auto& t : triangles) work += std::max<std::size_t>(kcol::triangle_chunk_visits(t), 1);
  const int delay = int((work + korvex_godot::TRIANGLE_CUTS_PER_FRAME - 1) / korvex_godot::TRIANGLE_CUTS_PER_FRAME);
  ASSERT_GE(delay, 3);
  const kcol::CollisionStore& store = korvex_godot::find_collision_hub(world)->store();
  auto frames_until_walked = [&](int most) {
    return frames_until_held(store, host_chunks(walk_whole(world, hub).store), most);
  };
  // No frame reads more of its faces than the budget: the first reads a part.
  const uint64_t read_before = export_counts(world).triangles_read;
  frames(1);
  EXPECT_EQ(export_counts(world).cutting, 1u);  // not cut whole in one frame
  EXPECT_EQ(export_counts(world).triangles_read - read_before, korvex_godot::TRIANGLE_CUTS_PER_FRAME);
  EXPECT_LE(frames_until_walked(delay) + 1, delay);
  for (int f = 0; f < 2 * delay; ++f) {
    body->set_position({float(f % 3) * 5 + 1, 0, 1});
    frames(1);
  }
  EXPECT_LE(frames_until_walked(2 * delay), 2 * delay);
  EXPECT_TRUE(left_out_warnings().empty());

  // 1,000 overlapping triangles of 1 km: about 4 million chunk cuts.
  PackedVector3Array wide;
  for (int i = 0; i < 1000; ++i)
    for (Vector3 v : {Vector3(0, float(i) * 0.001f, 0), Vector3(1000, 0, 0), Vector3(0, 0, 1000)}) wide.push_back(v);
  Ref<ConcavePolygonShape3D> sheet = Ref<ConcavePolygonShape3D>::make();
  sheet->set_faces(wide);
  world->remove_child(body);
  Object::free_object(body);
  add_shape(add_node<StaticBody3D>(world), Ref<Shape3D>(sheet.ptr()));
  frames(2);
  const std::vector<std::string> said = left_out_warnings();
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("more chunks than the hub cuts"), std::string::npos) << said[0];
  EXPECT_EQ(int64_t(source("korvex")["chunks"]), 0);
  EXPECT_EQ(export_counts(world).cutting, 0u);
}

// A concave shape that a script moves waits for the turn to see the move,
// and its cut starts in the frame the turn does: the two delays add up, less
// one frame (the README states it). Moved in the frame after the turn looked
// at it, the longest wait: among 2,048 shapes the turn comes round every 4
// frames exactly, so the frame it looks at the shape is known.
TEST_F(Hub, AConcaveShapeAScriptMovesWaitsForTheTurnThenItsCut) {
  constexpr int SHAPES = 4 * int(korvex_godot::COLLIDER_TURN);
  constexpr int TURN = SHAPES / int(korvex_godot::COLLIDER_TURN);
  constexpr int CELLS = 32;
  PackedVector3Array faces;
  for (int x = 0; x < CELLS; ++x)
    for (int z = 0; z < CELLS; ++z) {
      auto at = [](int i, int j) { return Vector3(float(i) * 4, float((i * 5 + j * 3) % 4), float(j) * 4); };
      for (Vector3 v : {at(x, z), at(x + 1, z), at(x, z + 1), at(x + 1, z), at(x + 1, z + 1), at(x, z + 1)})
        faces.push_back(v);
    }
  Ref<ConcavePolygonShape3D> terrain = Ref<ConcavePolygonShape3D>::make();
  terrain->set_faces(faces);
  crate_rows(world, SHAPES - 1, 64);
  auto* body = add_node<StaticBody3D>(world, {200, 0, 1});
  add_shape(body, Ref<Shape3D>(terrain.ptr()));
  world->add_child(hub);
  const kcol::CollisionStore& store = korvex_godot::find_collision_hub(world)->store();
  auto cut_done = [&] {
    for (int f = 0; f < 64 && (f == 0 || export_counts(world).cutting > 0); ++f) frames(1);
    ASSERT_EQ(export_counts(world).cutting, 0u);
  };
  cut_done();
  // The turn's look at the terrain: moved somewhere new before every frame
  // until a frame cuts it again.
  const uint64_t cuts = export_counts(world).cuts;
  int since_look = -1;
  for (int f = 0; f < TURN + 1 && since_look < 0; ++f) {
    body->set_position({float(203 + f * 3), 0, 1});
    frames(1);
    if (export_counts(world).cuts > cuts) since_look = 0;
  }
  ASSERT_EQ(since_look, 0) << "the turn never looked at the terrain";
  for (; since_look == 0 || export_counts(world).cutting > 0 || since_look % TURN != 0; ++since_look) frames(1);
  // The turn looked at it in the last frame: moved now, it waits a whole turn.
  body->set_position({230, 0, 9});
  std::vector<kcol::CollisionBox> boxes;
  std::vector<korvex_core::Triangle> triangles;
  korvex_godot::scan_scene_colliders(world, hub, boxes, triangles);
  ASSERT_EQ(triangles.size(), std::size_t(2 * CELLS * CELLS));
  std::size_t work = triangles.size();
  for (const auto& t : triangles) work += std::max<std::size_t>(kcol::triangle_chunk_visits(t), 1);
  const int cut = int((work + korvex_godot::TRIANGLE_CUTS_PER_FRAME - 1) / korvex_godot::TRIANGLE_CUTS_PER_FRAME);
  ASSERT_GE(cut, 3);
  const int within = TURN + cut - 1;
  const int taken = frames_until_held(store, host_chunks(walk_whole(world, hub).store), within);
  EXPECT_LE(taken, within) << "the turn's " << TURN << " frames and the cut's " << cut;
  // Not seen before the turn came round: it waited the whole turn.
  EXPECT_GT(taken, cut) << "the turn's " << TURN << " frames and the cut's " << cut;
  EXPECT_TRUE(left_out_warnings().empty());
}

// Churn inside one crowded chunk costs what its changes do: beyond a frame of
// one body freed and one added, which puts the chunk together again, a frame of
// 2,000 freed and 2,000 added costs about the same among 40,000 small boxes in
// one chunk as among 4,000, where taking each leaver out of the chunk's list on
// its own costs their product (3 to 8 times as much among 40,000). Each figure
// is the processor time of frames taken in turns with the others' (a busy spell
// of the machine weighs on all alike): each churn's frame on its own, the
// frames of one freed and one added three in a row as one stretch, added up
// over rounds until each churn spans 1.2 s at least. A clock counting in the
// scheduler's ticks (4-40 ms) misreads each stretch by up to a tick either way,
// at random: over the 25 to 30 rounds that takes here, that leaves each churn's
// own cost within some 4 in a hundred at ticks of 16 ms and 7 at 40 ms (one
// standard deviation), far inside the margins on either side of the bound of
// twice: the two are about even, and 3 times apart or more when leavers are
// taken out one by one. New bodies then joining in the middle of the chunk's
// tree order (under an earlier parent), some freed in the frame they came, and
// concave shapes freed while they wait their cut, leave what a walk does.
TEST_F(Hub, ChurnInACrowdedChunkCostsItsChangesNotTheirProduct) {
  Ref<Shape3D> pebble = box_of({0.05f, 0.05f, 0.05f});
  // A crowd of small boxes in one chunk, under two parents, with an export
  // of its own.
  struct Crowd {
    Node3D* place = nullptr;
    Node3D* first = nullptr;
    Node3D* second = nullptr;
    std::vector<StaticBody3D*> bodies;
    std::mt19937 random{78};
    korvex_godot::SceneColliderExport scene_export;
    kcol::CollisionStore store;
    // Processor time summed over the rounds measured.
    std::chrono::nanoseconds one{0};    // frames of one freed and one added
    std::chrono::nanoseconds churn{0};  // a frame of 2,000 freed and 2,000 added
  };
  auto add = [&](Crowd& crowd, Node3D* under) {
    std::uniform_real_distribution<float> within(1, 15);
    auto* body = add_node<StaticBody3D>(under, {within(crowd.random), within(crowd.random), within(crowd.random)});
    add_shape(body, pebble);
    crowd.bodies.push_back(body);
    return body;
  };
  auto free_at_random = [&](Crowd& crowd, int n) {
    for (int i = 0; i < n; ++i) {
      const std::size_t at = std::uniform_int_distribution<std::size_t>(0, crowd.bodies.size() - 1)(crowd.random);
      StaticBody3D* gone = crowd.bodies[at];
      crowd.bodies[at] = crowd.bodies.back();
      crowd.bodies.pop_back();
      gone->get_parent()->remove_child(gone);
      Object::free_object(gone);
    }
  };
  auto gather = [&](Crowd& crowd, int count) {
    crowd.place = add_node<Node3D>(world);
    crowd.first = add_node<Node3D>(crowd.place);
    crowd.second = add_node<Node3D>(crowd.place);
    for (int i = 0; i < count; ++i) add(crowd, i % 2 ? crowd.second : crowd.first);
    crowd.scene_export.run(crowd.place, nullptr, crowd.store);  // learnt
  };
  // One frame's changes: `churn` bodies freed at random and as many added,
  // under a parent of their own, last in the tree: the engine orders no
  // crowd of children again when asked their places.
  auto change = [&](Crowd& crowd, int churn) {
    free_at_random(crowd, churn);
    auto* batch = add_node<Node3D>(crowd.place);
    for (int i = 0; i < churn; ++i) add(crowd, batch);
  };
  // The export hears of every node the tree adds or removes: each measure
  // starts with a frame, unmeasured, that takes in what the other crowd did.
  // A frame of 2,000 freed and 2,000 added: its processor time.
  auto churn_frame = [&](Crowd& crowd) {
    crowd.scene_export.run(crowd.place, nullptr, crowd.store);
    change(crowd, 2000);
    const auto start = korvex_testing::thread_cpu_time();
    crowd.scene_export.run(crowd.place, nullptr, crowd.store);
    return korvex_testing::thread_cpu_time() - start;
  };
  // ONES frames of one freed and one added, in a row: their processor time
  // as one stretch, their changes (a sliver beside a frame) with them.
  constexpr int ONES = 3;
  auto one_frames = [&](Crowd& crowd) {
    crowd.scene_export.run(crowd.place, nullptr, crowd.store);
    const auto start = korvex_testing::thread_cpu_time();
    for (int f = 0; f < ONES; ++f) {
      change(crowd, 1);
      crowd.scene_export.run(crowd.place, nullptr, crowd.store);
    }
    return korvex_testing::thread_cpu_time() - start;
  };
  Crowd few, many;
  gather(few, 4000);
  gather(many, 40000);
  // A round of each first, unmeasured: the export's lists take their room.
  for (Crowd* crowd : {&few, &many}) {
    one_frames(*crowd);
    churn_frame(*crowd);
  }
  constexpr auto SPAN = std::chrono::milliseconds(1200);
  constexpr int LEAST_ROUNDS = 7;
  constexpr int MOST_ROUNDS = 400;
  int rounds = 0;
  while (rounds < LEAST_ROUNDS || (std::min(few.churn, many.churn) < SPAN && rounds < MOST_ROUNDS)) {
    for (Crowd* crowd : {&few, &many}) {
      crowd->one += one_frames(*crowd);
      crowd->churn += churn_frame(*crowd);
    }
    ++rounds;
  }
  auto per_frame = [&](std::chrono::nanoseconds total, int frames) { return double(total.count()) / frames; };
  const double one_few = per_frame(few.one, ONES * rounds);
  const double one_many = per_frame(many.one, ONES * rounds);
  std::printf(
      "[ churn ] in one chunk, among 4,000: one freed and one added %.2f ms, 2,000 %.2f ms; among 40,000: "
      "%.2f ms, %.2f ms (processor time, over %d rounds)\n",
      one_few / 1e6, per_frame(few.churn, rounds) / 1e6, one_many / 1e6, per_frame(many.churn, rounds) / 1e6, rounds);
  std::fflush(stdout);
  const double churn_few = std::max(per_frame(few.churn, rounds) - one_few, 1.0);
  const double churn_many = per_frame(many.churn, rounds) - one_many;
  EXPECT_LT(churn_many, 2.0 * churn_few) << "the churn's own among 40,000: " << churn_many / 1e6
                                         << " ms, among 4,000: " << churn_few / 1e6 << " ms";

  // What the churn leaves among 40,000 is what a walk hands over.
  Ref<ConcavePolygonShape3D> rock = Ref<ConcavePolygonShape3D>::make();
  PackedVector3Array faces;
  for (int i = 0; i < 300; ++i)
    for (Vector3 v : {Vector3(1, 1, 1), Vector3(14, 1, 2), Vector3(2, 14, float(i % 13) + 1)}) faces.push_back(v);
  rock->set_faces(faces);
  for (int f = 0; f < 6; ++f) {
    free_at_random(many, 200);
    for (int i = 0; i < 150; ++i) add(many, i % 3 ? many.first : many.second);
    // Some new ones go again at once; concave shapes, some freed as they
    // wait their turn.
    for (int i = 0; i < 50; ++i) {
      StaticBody3D* fleeting = add(many, many.first);
      if (i % 2) continue;
      many.bodies.pop_back();
      many.first->remove_child(fleeting);
      Object::free_object(fleeting);
    }
    for (int i = 0; i < 20; ++i) add_shape(add(many, i % 2 ? many.first : many.second), Ref<Shape3D>(rock.ptr()));
    many.scene_export.run(many.place, nullptr, many.store);
  }
  for (int f = 0; f < 400 && many.scene_export.counts().cutting > 0; ++f)
    many.scene_export.run(many.place, nullptr, many.store);
  std::vector<kcol::CollisionBox> boxes;
  std::vector<korvex_core::Triangle> triangles;
  korvex_godot::scan_scene_colliders(many.place, nullptr, boxes, triangles);
  kcol::CollisionStore walked;
  walked.replace_source("korvex", boxes, triangles);
  EXPECT_EQ(many.scene_export.counts().cutting, 0u);
  EXPECT_EQ(host_chunks(many.store), host_chunks(walked));
  for (Crowd* crowd : {&few, &many}) {
    EXPECT_EQ(crowd->scene_export.counts().walks, 1u);
    crowd->scene_export.stop();
    world->remove_child(crowd->place);
    Object::free_object(crowd->place);
  }
}

// The hub's own nodes are its children, which a game reaches (get_children)
// and may connect to: a handler of theirs may free the hub (here with the
// node that holds it) as the view is shown by a script's set_debug_visible or
// by F7 (its outlines', its label's or an imported chunk's
// visibility_changed); and a logger the game added may free it at the
// warning its frame writes of a shape it leaves out. The hub touches nothing
// of itself after, and the engine goes on.
TEST_F(Hub, AScriptThatFreesTheHubInTheMiddleOfItsCallEndsIt) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  using korvex_godot::engine_testing::FreeingLogger;
  enum class By { script, key, warning };
  struct Row {
    const char* node;  // a path below the hub whose visibility_changed frees it; none: the logger does
    By by;
  };
  const Row rows[] = {
      {"ChunkOutlines", By::script},
      {"CollisionView/Label", By::script},
      {"Imported/Chunk_0_0_0/Debug", By::script},
      {"ChunkOutlines", By::key},
      {nullptr, By::warning},
  };
  camera_at({0, 0, 0});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.node ? row.node : "a warning");
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    Node3D* held = new_hub();
    holder->add_child(held);
    // A game's chunk at the camera, which the hub's frame makes a body of.
    const std::vector<korvex_core::Triangle> triangle = {{{1, 1, 1}, {2, 1, 1}, {1, 2, 1}}};
    auto* own = dynamic_cast<korvex_godot::KorvexCollisionHub*>(
        static_cast<ExtensionInstance*>(held->_get_extension_instance()));
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->store().put_chunk("game", {0, 0, 0}, triangle));
    if (row.node && std::string(row.node).rfind("Imported/", 0) == 0) frames(1);  // the chunk's body is made
    int heard = 0;
    if (row.node) {
      Node* node = held->get_node_or_null(NodePath(row.node));
      if (!node) node = held->find_child("CollisionView", false, false)->get_child(0);  // the label has no name
      ASSERT_NE(node, nullptr);
      node->connect("visibility_changed",
                    korvex_godot::engine_testing::function_callable([&heard, holder_id](const std::vector<Variant>&) {
                      heard += free_if_alive(holder_id) ? 1 : 0;
                    }));
    }
    std::optional<FreeingLogger> logger;
    if (row.by == By::warning) {
      logger.emplace(holder_id, "KorvexCollisionHub: the collision shape");
      add_shape(add_node<StaticBody3D>(holder, {0, 0, 0}), box_of({std::nanf(""), 1, 1}));
    }
    korvex_godot::engine_testing::clear_output();
    switch (row.by) {
      case By::script: held->call("set_debug_visible", true); break;
      case By::key: {
        Ref<InputEventKey> key = Ref<InputEventKey>::make();
        key->set_physical_keycode(Key(F7));
        key->set_keycode(Key(F7));
        key->set_pressed(true);
        tree()->get_root()->push_input(Ref<InputEvent>(key.ptr()));
        break;
      }
      case By::warning: frames(1); break;
    }
    const bool freed = ObjectDB::get_instance(holder_id) == nullptr;
    if (logger) {
      EXPECT_TRUE(logger->freed());
      heard += logger->freed() ? 1 : 0;
      logger.reset();
    }
    free_if_alive(holder_id);
    ASSERT_TRUE(freed);
    EXPECT_EQ(heard, 1);
    frames(1);
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
  }
}

// A game's chunks at the camera in the store of the hub `held`, which its
// next frame makes bodies of under "Imported".
void put_game_chunks(Node3D* held, std::initializer_list<kcol::ChunkKey> keys) {
  auto* own =
      dynamic_cast<korvex_godot::KorvexCollisionHub*>(static_cast<ExtensionInstance*>(held->_get_extension_instance()));
  ASSERT_NE(own, nullptr);
  for (const kcol::ChunkKey& key : keys) {
    const float x = float(key.x) * 16, y = float(key.y) * 16, z = float(key.z) * 16;
    const std::vector<korvex_core::Triangle> triangle = {
        {{x + 1, y + 1, z + 1}, {x + 2, y + 1, z + 1}, {x + 1, y + 2, z + 1}}};
    ASSERT_TRUE(own->store().put_chunk("game", key, triangle));
  }
}

// Whether the view of the hub `held` shows: its outlines, its label and the
// "Debug" mesh of each imported chunk, in that order.
std::vector<bool> view_shown(Node3D* held) {
  std::vector<bool> shown;
  shown.push_back(Object_cast<Node3D>(held->find_child("ChunkOutlines", false, false))->is_visible());
  shown.push_back(Object_cast<CanvasItem>(held->find_child("CollisionView", false, false)->get_child(0))->is_visible());
  Node* imported = held->find_child("Imported", false, false);
  for (int64_t i = 0; i < imported->get_child_count(); ++i)
    shown.push_back(Object_cast<Node3D>(imported->get_child(i)->find_child("Debug", false, false))->is_visible());
  return shown;
}

// A handler of the view's nodes may switch the view again as the hub shows
// or hides them (a script's set_debug_visible inside the hub's own, or
// inside F7's): the later switch stands, whole, and what shows (the
// outlines, the label and every imported chunk's "Debug" mesh) is what
// is_debug_visible says, then and in the frames after.
TEST_F(Hub, ASwitchThatAHandlerOfTheViewsNodesMakesStands) {
  using korvex_godot::engine_testing::free_if_alive;
  struct Row {
    const char* node;  // below the hub ("CollisionView/..." its one child); "Debug": every chunk's
    bool on;           // the switch the handler interrupts; the handler's is the other
    bool by_key;       // F7, else a script's set_debug_visible
  };
  const Row rows[] = {
      {"ChunkOutlines", true, false},
      {"CollisionView/Label", true, false},
      {"Debug", true, false},
      {"ChunkOutlines", false, false},
      {"CollisionView/Label", false, false},
      {"Debug", false, false},
      {"ChunkOutlines", true, true},
      {"Debug", false, true},
  };
  camera_at({0, 0, 0});
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.node) + (row.on ? ", shown" : ", hidden") +
                 (row.by_key ? " by F7" : " by set_debug_visible"));
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    Node3D* held = new_hub();
    holder->add_child(held);
    put_game_chunks(held, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    if (!row.on) held->call("set_debug_visible", true);
    frames(1);  // the chunks' bodies are made
    ASSERT_EQ(held->find_child("Imported", false, false)->get_child_count(), 3);
    std::vector<Node*> nodes;
    if (std::string(row.node) == "Debug") {
      Node* imported = held->find_child("Imported", false, false);
      for (int64_t i = 0; i < imported->get_child_count(); ++i)
        nodes.push_back(imported->get_child(i)->find_child("Debug", false, false));
    } else if (std::string(row.node) == "ChunkOutlines") {
      nodes.push_back(held->find_child("ChunkOutlines", false, false));
    } else {
      nodes.push_back(held->find_child("CollisionView", false, false)->get_child(0));
    }
    int switched = 0;
    for (Node* node : nodes)
      node->connect("visibility_changed", korvex_godot::engine_testing::function_callable(
                                              [&switched, held, on = row.on](const std::vector<Variant>&) {
                                                if (switched++ == 0) held->call("set_debug_visible", !on);
                                              }));
    korvex_godot::engine_testing::clear_output();
    if (row.by_key) {
      Ref<InputEventKey> key = Ref<InputEventKey>::make();
      key->set_physical_keycode(Key(F7));
      key->set_keycode(Key(F7));
      key->set_pressed(true);
      tree()->get_root()->push_input(Ref<InputEvent>(key.ptr()));
    } else {
      held->call("set_debug_visible", row.on);
    }
    ASSERT_GE(switched, 1);
    const std::vector<bool> handlers(5, !row.on);
    EXPECT_EQ(bool(held->call("is_debug_visible")), !row.on);
    EXPECT_EQ(view_shown(held), handlers);
    frames(11);  // a redraw of the view among them, when shown
    EXPECT_EQ(bool(held->call("is_debug_visible")), !row.on);
    EXPECT_EQ(view_shown(held), handlers);
    EXPECT_EQ(errors(), std::vector<std::string>{});
    free_if_alive(holder_id);
  }
}

// A handler of the "Imported" node's child_entered_tree may switch the view
// as the hub's frame adds a chunk's body there: each body made after it
// shows its "Debug" mesh as the switch says, as those made before it do.
TEST_F(Hub, BodiesImportedAfterAHandlerSwitchedTheViewFollowTheSwitch) {
  using korvex_godot::engine_testing::free_if_alive;
  camera_at({0, 0, 0});
  for (bool on : {true, false}) {
    SCOPED_TRACE(on ? "shown by the handler" : "hidden by the handler");
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    Node3D* held = new_hub();
    holder->add_child(held);
    if (!on) held->call("set_debug_visible", true);
    int switched = 0;
    held->find_child("Imported", false, false)
        ->connect("child_entered_tree",
                  korvex_godot::engine_testing::function_callable([&switched, held, on](const std::vector<Variant>&) {
                    if (switched++ == 0) held->call("set_debug_visible", on);
                  }));
    put_game_chunks(held, {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    korvex_godot::engine_testing::clear_output();
    frames(1);
    EXPECT_EQ(switched, 3);
    EXPECT_EQ(bool(held->call("is_debug_visible")), on);
    EXPECT_EQ(view_shown(held), std::vector<bool>(5, on));
    EXPECT_EQ(errors(), std::vector<std::string>{});
    free_if_alive(holder_id);
  }
}

// The engine asks the game's translations for the text of a label as it is
// set, and a script there may free the hub (here with the node that holds
// it): as the view's text is set when the view is shown, or redrawn in a
// frame after a game's chunk came. The hub touches nothing of itself after,
// and the engine goes on.
TEST_F(Hub, ATranslationThatFreesTheHubAsItsViewSetsItsTextEndsItsCall) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  using korvex_godot::engine_testing::FreeingTranslation;
  camera_at({0, 0, 0});
  for (bool by_frame : {false, true}) {
    SCOPED_TRACE(by_frame ? "in a frame" : "by set_debug_visible");
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    Node3D* held = new_hub();
    holder->add_child(held);
    if (by_frame) {
      held->call("set_debug_visible", true);
      frames(1);
      put_game_chunks(held, {{0, 0, 0}});
    }
    korvex_godot::engine_testing::clear_output();
    {
      FreeingTranslation translation(holder_id, by_frame ? "game: 1 chunks" : "Collision view (F7)");
      ASSERT_NE(ObjectDB::get_instance(holder_id), nullptr);  // no text of the view holds it yet
      if (by_frame)
        frames(10);
      else
        held->call("set_debug_visible", true);
      EXPECT_TRUE(translation.freed());
    }
    const bool freed = ObjectDB::get_instance(holder_id) == nullptr;
    free_if_alive(holder_id);
    EXPECT_TRUE(freed);
    frames(1);
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
  }
}

// The engine asks the game's translations for the view's text as the hub
// sets it, and a script there may switch the view off: as the view is shown,
// or redrawn in a frame after a game's chunk came. The switch stands, and
// the redraw it interrupted stops there: the outlines stay as the switch
// left them, their mesh neither cleared nor drawn again.
TEST_F(Hub, ARedrawThatATranslationSwitchedOffAsItsTextWasSetStopsThere) {
  using korvex_godot::engine_testing::free_if_alive;
  using korvex_godot::engine_testing::SteppingTranslation;
  camera_at({0, 0, 0});
  for (bool by_frame : {false, true}) {
    SCOPED_TRACE(by_frame ? "in a frame" : "by set_debug_visible");
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    Node3D* held = new_hub();
    holder->add_child(held);
    if (by_frame) held->call("set_debug_visible", true);
    frames(1);
    put_game_chunks(held, {{0, 0, 0}});
    if (!by_frame) frames(1);  // the chunk's body is made
    auto* lines = Object_cast<MeshInstance3D>(held->find_child("ChunkOutlines", false, false));
    ASSERT_NE(lines, nullptr);
    const Ref<Mesh> mesh = lines->get_mesh();
    ASSERT_TRUE(mesh.is_valid());
    ASSERT_EQ(mesh->get_surface_count(), 0);
    // The mesh's changes after the switch, and its surfaces then.
    bool switched = false;
    int changed_after = 0;
    int64_t surfaces_then = -1;
    mesh->connect("changed", korvex_godot::engine_testing::function_callable(
                                 [&](const std::vector<Variant>&) { changed_after += switched ? 1 : 0; }));
    korvex_godot::engine_testing::clear_output();
    {
      SteppingTranslation translation(by_frame ? "game: 1 chunks" : "Collision view (F7)", [&] {
        held->call("set_debug_visible", false);
        switched = true;
        surfaces_then = mesh->get_surface_count();
      });
      if (by_frame)
        frames(10);
      else
        held->call("set_debug_visible", true);
      ASSERT_TRUE(translation.ran());
    }
    EXPECT_FALSE(bool(held->call("is_debug_visible")));
    EXPECT_EQ(view_shown(held), std::vector<bool>(3, false));
    EXPECT_EQ(changed_after, 0);
    EXPECT_EQ(mesh->get_surface_count(), surfaces_then);
    EXPECT_EQ(errors(), std::vector<std::string>{});
    free_if_alive(holder_id);
  }
}

// Every node and resource the hub makes is the game's to reach (the view's
// nodes, the outlines' mesh, each imported chunk's body, shapes, Debug mesh
// and material), and a game may connect a handler to any of their signals:
// to each signal any of the hub's calls sets off (showing the view by a
// script or by F7, the frames that import a game's new chunk and redraw the
// view, hiding it), a handler that frees the node holding the hub, or the
// hub itself, or that switches the view. A hub freed touches nothing of
// itself after and the engine goes on; a switch stands, whole: what shows
// is what is_debug_visible says, then and in the frames after.
TEST_F(Hub, AnySignalOfWhatItMadeMayFreeItOrSwitchItsViewInAnyOfItsCalls) {
  using korvex_godot::engine_testing::ViewOwner;
  enum Call { show_by_script, show_by_key, ten_frames, hide };
  camera_at({0, 0, 0});
  korvex_godot::engine_testing::ViewSignalCases cases;
  cases.calls = {"set_debug_visible(true)", "F7", "ten frames", "set_debug_visible(false)"};
  // A hub with a game's chunk imported, ready for the call.
  cases.prepare = [&](size_t call) {
    ViewOwner scene;
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    scene.holder = holder->get_instance_id();
    Node3D* held = new_hub();
    scene.owner = held;
    holder->add_child(held);
    put_game_chunks(held, {{0, 0, 0}});
    if (call == ten_frames || call == hide) held->call("set_debug_visible", true);
    frames(1);
    return scene;
  };
  cases.run = [&](size_t call, ViewOwner& scene) {
    switch (call) {
      case show_by_script: scene.owner->call("set_debug_visible", true); break;
      case show_by_key: {
        Ref<InputEventKey> key = Ref<InputEventKey>::make();
        key->set_physical_keycode(Key(F7));
        key->set_keycode(Key(F7));
        key->set_pressed(true);
        tree()->get_root()->push_input(Ref<InputEvent>(key.ptr()));
        break;
      }
      case ten_frames:
        put_game_chunks(Object_cast<Node3D>(scene.owner), {{1, 0, 0}});
        frames(10);
        break;
      case hide: scene.owner->call("set_debug_visible", false); break;
    }
  };
  cases.shown = [](Node* hub) { return view_shown(Object_cast<Node3D>(hub)); };
  korvex_godot::engine_testing::at_every_signal_free_or_switch(cases);
}

}  // namespace
