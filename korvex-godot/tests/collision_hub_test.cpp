// KorvexCollisionHub in the engine, as its scripts meet it: the stats of a fresh hub and of one that ran a frame, the
// view's nodes, text and redraw cadence, F7 and the "--collision-view"
// switch as the engine's command line gives it, the consumer "godot" following the camera, and the host scene's
// colliders entering the store as the source "korvex" frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"
#include "in_engine.hpp"

using namespace godot;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::tree;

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

}  // namespace
