// KorvexEntityRegistry in the engine, as its scripts meet it: beside scene
// entity nodes in the engine's tree, its signals
// (every gone id before any new one, after the store changed, with the hold
// suspended), ids kept while nodes move, its queries and statistics, F8, the
// "--entity-view" switch (the suites named *Switches run in an engine started
// with it) and the overlay's nodes; every change between frames (entity nodes
// added, removed, moved, reparented, re-shaped, renamed, joining and leaving
// the group, a node above them joining and leaving the collision hubs'
// group) as the whole list of a scan would leave the store, and its cap;
// what the engine gives no notice of within the registry's turn, among the
// most entities it holds within the frames the README states.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "entity_feed.hpp"
#include "entity_registry.hpp"
#include "scene_entities.hpp"

#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"
#include "support/scene_nodes.hpp"
#include "support/every_signal.hpp"
#include "support/freeing_handlers.hpp"
#include "support/scene_walks.hpp"

using namespace godot;
using korvex_godot::engine_testing::box_of;
using korvex_godot::engine_testing::SceneChange;
using korvex_godot::engine_testing::still;
using korvex_godot::engine_testing::tree;

namespace {

constexpr int64_t F8 = 4194339;

std::vector<std::string> keys_of(const Dictionary& d) {
  std::vector<std::string> keys;
  for (auto& [k, v] : d.entries()) keys.push_back(String(k).utf8());
  return keys;
}

std::vector<int64_t> ids_of(const Array& entities) {
  std::vector<int64_t> ids;
  for (int64_t i = 0; i < entities.size(); ++i) ids.push_back(int64_t(Dictionary(entities[i])["id"]));
  return ids;
}

Ref<InputEventKey> key(int64_t physical, bool pressed, bool echo = false, int64_t keycode = F8) {
  Ref<InputEventKey> event = Ref<InputEventKey>::make();
  event->set_physical_keycode(Key(physical));
  event->set_keycode(Key(keycode));
  event->set_pressed(pressed);
  event->set_echo(echo);
  return event;
}

class Registry : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    world = new Node3D;
    world->set_name("World");
    tree()->get_root()->add_child(world);
    registry = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
  }
  void TearDown() override {
    // A registry never added is the test's to free.
    if (registry && !registry->get_parent()) Object::free_object(registry);
    InEngine::TearDown();
  }

  // Records each signal as "gone 3 korvex" and, at that moment, whether the
  // store already holds the id and how many entities it has.
  void follow() {
    for (const char* signal : {"entity_appeared", "entity_gone"}) {
      std::string word = signal == std::string("entity_gone") ? "gone" : "appeared";
      registry->connect(signal,
                        korvex_godot::engine_testing::function_callable([this, word](const std::vector<Variant>& args) {
                          int64_t id = args.at(0);
                          events.push_back(word + " " + std::to_string(id) + " " + String(args.at(1)).utf8());
                          bool found = !Dictionary(registry->call("get_entity", id)).is_empty();
                          seen.push_back(found);
                          sizes.push_back(Array(registry->call("get_entities", String(""))).size());
                          return Variant();
                        }));
    }
  }

  RigidBody3D* body(const char* name, Vector3 at, Node* parent = nullptr) {
    auto* node = new RigidBody3D;
    node->set_name(name);
    node->set_position(at);
    (parent ? parent : world)->add_child(node);
    return node;
  }

  Node3D* world = nullptr;
  Node3D* registry = nullptr;
  std::vector<std::string> events;
  std::vector<bool> seen;
  std::vector<int64_t> sizes;
};

TEST_F(Registry, ANewRegistryAnswersEmpty) {
  EXPECT_FALSE(bool(registry->call("is_debug_visible")));
  EXPECT_EQ(Array(registry->call("get_entities", String(""))).size(), 0);
  EXPECT_EQ(Array(registry->call("get_entities_near", Vector3(), 1e9)).size(), 0);
  EXPECT_TRUE(Dictionary(registry->call("get_entity", 1)).is_empty());
  Dictionary stats = registry->call("get_stats");
  EXPECT_EQ(keys_of(stats), (std::vector<std::string>{"sources", "total"}));
  EXPECT_TRUE(Dictionary(stats["sources"]).is_empty());
  EXPECT_EQ(int64_t(stats["total"]), 0);
  Object::free_object(registry);
  registry = nullptr;
  EXPECT_TRUE(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR).empty());
}

TEST_F(Registry, ReadyMakesTheOverlayHiddenAndJoinsTheGroup) {
  world->add_child(registry);
  EXPECT_EQ(registry->get_process_priority(), -100);
  EXPECT_EQ(tree()->get_first_node_in_group("korvex_entity_registry"), registry);
  auto* boxes = Object_cast<MeshInstance3D>(registry->find_child("EntityBoxes", false, false));
  ASSERT_NE(boxes, nullptr);
  EXPECT_FALSE(boxes->is_visible());
  EXPECT_NE(Object_cast<ImmediateMesh>(boxes->get_mesh().ptr()), nullptr);
  auto* material = Object_cast<StandardMaterial3D>(boxes->get_material_override().ptr());
  ASSERT_NE(material, nullptr);
  EXPECT_EQ(material->get_shading_mode(), BaseMaterial3D::SHADING_MODE_UNSHADED);
  EXPECT_TRUE(material->get_flag(BaseMaterial3D::FLAG_ALBEDO_FROM_VERTEX_COLOR));
  EXPECT_TRUE(material->get_flag(BaseMaterial3D::FLAG_DISABLE_DEPTH_TEST));
  EXPECT_EQ(material->get_render_priority(), 2);
  EXPECT_EQ(boxes->get_cast_shadows_setting(), GeometryInstance3D::SHADOW_CASTING_SETTING_OFF);
  auto* tags = Object_cast<Node3D>(registry->find_child("NameTags", false, false));
  ASSERT_NE(tags, nullptr);
  EXPECT_FALSE(tags->is_visible());
  auto* layer = Object_cast<CanvasLayer>(registry->find_child("EntityView", false, false));
  ASSERT_NE(layer, nullptr);
  EXPECT_EQ(layer->get_layer(), 11);
  auto* label = Object_cast<RichTextLabel>(layer->get_child(0));
  ASSERT_NE(label, nullptr);
  EXPECT_FALSE(label->is_visible());
  EXPECT_TRUE(label->is_using_bbcode());
  EXPECT_TRUE(label->is_fit_content_enabled());
  EXPECT_FALSE(label->is_scroll_active());
  EXPECT_EQ(label->get_mouse_filter(), Control::MOUSE_FILTER_IGNORE);
  // Top right: the engine keeps the anchors, not the preset.
  EXPECT_EQ(label->get_anchor(SIDE_LEFT), 1.0f);
  EXPECT_EQ(label->get_anchor(SIDE_RIGHT), 1.0f);
  EXPECT_EQ(label->get_anchor(SIDE_TOP), 0.0f);
  EXPECT_EQ(label->get_anchor(SIDE_BOTTOM), 0.0f);
  EXPECT_EQ(label->get_h_grow_direction(), Control::GROW_DIRECTION_BEGIN);
  EXPECT_EQ(label->get_offset(SIDE_RIGHT), -16);
  EXPECT_EQ(label->get_offset(SIDE_LEFT), -436);
  EXPECT_EQ(label->get_offset(SIDE_TOP), 72);
  EXPECT_EQ(label->get_theme_color("default_color"), Color(0.9f, 0.9f, 0.9f, 1.0f));
  EXPECT_EQ(label->get_theme_color("font_shadow_color"), Color(0, 0, 0, 0.8f));
  EXPECT_FALSE(bool(registry->call("is_debug_visible")));
}

TEST_F(Registry, SignalsComeAfterTheStoreChangedEveryGoneBeforeAnyNew) {
  auto* crate = body("Crate", {3, 0, 4});
  auto* hero = new CharacterBody3D;
  hero->set_name("Hero");
  hero->add_to_group("korvex_entity");
  world->add_child(hero);
  auto* sign = new Node3D;
  sign->add_to_group("korvex_entity");
  sign->set_meta("korvex_kind", String("sign"));
  sign->set_meta("korvex_name", String(""));
  world->add_child(sign);
  auto* hub = new Node3D;  // what is under the collision hub stays hidden
  hub->add_to_group("korvex_collision_hub");
  world->add_child(hub);
  body("Debris", {0, 0, 0}, hub);
  world->add_child(registry);
  follow();

  korvex_godot::engine_testing::frames(1);
  EXPECT_EQ(events, (std::vector<std::string>{"appeared 1 korvex", "appeared 2 korvex", "appeared 3 korvex"}));
  // Each handler saw the whole new table.
  EXPECT_EQ(seen, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(sizes, (std::vector<int64_t>{3, 3, 3}));

  // Moving keeps the id and signals nothing.
  events.clear();
  hero->set_position({0, 0, 9});
  korvex_godot::engine_testing::frames(1);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(Vector3(Dictionary(registry->call("get_entity", 2))["position"]), Vector3(0, 0, 9));

  // The crate is replaced: its gone signal comes first, and there it is no
  // longer found.
  seen.clear();
  world->remove_child(crate);
  Object::free_object(crate);
  body("Barrel", {1, 1, 1});
  korvex_godot::engine_testing::frames(1);
  EXPECT_EQ(events, (std::vector<std::string>{"gone 1 korvex", "appeared 4 korvex"}));
  EXPECT_EQ(seen, (std::vector<bool>{false, true}));

  // Applying the same scene again emits nothing.
  events.clear();
  korvex_godot::engine_testing::frames(1);
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR).empty());
}

TEST_F(Registry, QueriesAndStatistics) {
  body("Far", {3, 0, 4});   // id 1, distance 5
  body("Tie", {0, 0, -2});  // id 2, distance 2
  body("Eye", {0, 0, 0});   // id 3, distance 0
  body("Same", {2, 0, 0});  // id 4, distance 2
  world->add_child(registry);
  korvex_godot::engine_testing::frames(1);

  EXPECT_TRUE(Dictionary(registry->call("get_entity", 0)).is_empty());
  EXPECT_TRUE(Dictionary(registry->call("get_entity", -1)).is_empty());
  Dictionary first = registry->call("get_entity", 1);
  EXPECT_EQ(keys_of(first),
            (std::vector<std::string>{"id", "source", "source_id", "kind", "name", "display_name", "position",
                                      "rotation", "bounds_min", "bounds_max", "health", "max_health", "team"}));
  EXPECT_EQ(String(first["display_name"]).utf8(), "Far");
  EXPECT_EQ(String(first["kind"]).utf8(), "prop");

  EXPECT_EQ(ids_of(registry->call("get_entities", String(""))), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(ids_of(registry->call("get_entities", String("korvex"))), (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(ids_of(registry->call("get_entities", String("Korvex"))), (std::vector<int64_t>{}));

  struct Near {
    Variant radius;
    std::vector<int64_t> ids;
  };
  const Near cases[] = {
      {5.0, {3, 2, 4, 1}}, {-5.0, {3, 2, 4, 1}},        {0.0, {3}},         {5, {3, 2, 4, 1}},
      {4.99, {3, 2, 4}},   {80.00000001, {3, 2, 4, 1}}, {std::nan(""), {}},
  };
  for (const Near& c : cases)
    EXPECT_EQ(ids_of(registry->call("get_entities_near", Vector3(), c.radius)), c.ids) << c.radius.stringify().utf8();

  korvex_godot::engine_testing::frames(1);
  Dictionary stats = registry->call("get_stats");
  Dictionary korvex = Dictionary(stats["sources"])["korvex"];
  EXPECT_EQ(keys_of(korvex), (std::vector<std::string>{"entities", "lists", "refused"}));
  EXPECT_EQ(int64_t(korvex["entities"]), 4);
  EXPECT_EQ(int64_t(korvex["lists"]), 2);
  EXPECT_EQ(int64_t(korvex["refused"]), 0);
  EXPECT_EQ(int64_t(stats["total"]), 4);
}

TEST_F(Registry, F8TogglesOnceAPressAndMarksTheInputHandled) {
  world->add_child(registry);
  Viewport* viewport = tree()->get_root();
  struct Step {
    Ref<InputEventKey> event;
    bool visible_after;
    bool handled;
  };
  const Step steps[] = {
      {key(F8, true), true, true},
      {key(F8, true, true), true, false},            // an echo of the held key
      {key(F8, false), true, false},                 // the release
      {key(4194338, true, false, F8), true, false},  // another physical key, whatever its layout code
      {key(F8, true, false, 65), false, true},       // F8 by position, under any layout
  };
  for (size_t i = 0; i < std::size(steps); ++i) {
    tree()->get_root()->push_input(Ref<InputEvent>(steps[i].event.ptr()));
    EXPECT_EQ(bool(registry->call("is_debug_visible")), steps[i].visible_after) << i;
    EXPECT_EQ(viewport->is_input_handled(), steps[i].handled) << i;
    EXPECT_EQ(Object_cast<Node3D>(registry->find_child("EntityBoxes", false, false))->is_visible(),
              steps[i].visible_after)
        << i;
  }
}

// Run by an engine started with "--entity-view" after its own arguments.
using RegistrySwitches = Registry;

TEST_F(RegistrySwitches, TheSwitchAfterTheEngineArgumentsShowsTheOverlay) {
  body("Crate", {0, 0, 0});
  world->add_child(registry);
  EXPECT_TRUE(bool(registry->call("is_debug_visible")));
  auto* label = Object_cast<RichTextLabel>(registry->find_child("EntityView", false, false)->get_child(0));
  EXPECT_TRUE(label->is_visible());
  EXPECT_EQ(label->get_text().utf8(), "[right]Entity view (F8)[/right]");
  korvex_godot::engine_testing::frames(1);  // shown: redrawn every frame
  EXPECT_EQ(label->get_text().utf8(), "[right]Entity view (F8)\n[color=#4dccff]korvex: 1 entities[/color][/right]");
  auto* tags = Object_cast<Node3D>(registry->find_child("NameTags", false, false));
  ASSERT_EQ(tags->get_child_count(), 1);
  EXPECT_EQ(Object_cast<Label3D>(tags->get_child(0))->get_text().utf8(), "Crate #1");

  // Hidden: the content stays; a gone entity's tag is freed even so.
  registry->call("set_debug_visible", false);
  EXPECT_FALSE(label->is_visible());
  EXPECT_EQ(tags->get_child_count(), 1);
  auto* crate = world->get_child(0);
  world->remove_child(crate);
  Object::free_object(crate);
  korvex_godot::engine_testing::frames(1);
  korvex_godot::engine_testing::frames(1);
  EXPECT_EQ(tags->get_child_count(), 0);
}

TEST_F(Registry, AHandlerMayCallEvenAChangingMethodDuringTheEmission) {
  body("Crate", {0, 0, 0});
  world->add_child(registry);
  registry->connect("entity_appeared",
                    korvex_godot::engine_testing::function_callable([this](const std::vector<Variant>&) {
                      registry->call("set_debug_visible", true);
                      return Variant();
                    }));
  korvex_godot::engine_testing::frames(1);
  EXPECT_TRUE(bool(registry->call("is_debug_visible")));
  EXPECT_TRUE(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR).empty());
}

// A handler may free the registry (here with the node that holds it and its
// entities) at the first of several changes of its frame, gone or new, with
// the overlay shown: the registry signals nothing more and its frame ends
// there; the engine goes on, saying only that the registry was freed while it
// emitted.
TEST_F(Registry, AHandlerThatFreesTheRegistryEndsItsSignalsAndItsFrame) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  for (const char* signal : {"entity_appeared", "entity_gone"}) {
    SCOPED_TRACE(signal);
    const bool on_gone = signal == std::string("entity_gone");
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    std::vector<RigidBody3D*> crates;
    for (const char* name : {"A", "B", "C"}) crates.push_back(body(name, {0, 0, 0}, holder));
    auto* held = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    holder->add_child(held);
    held->call("set_debug_visible", true);
    std::vector<std::string> heard;
    held->connect(
        signal, korvex_godot::engine_testing::function_callable([&heard, holder_id](const std::vector<Variant>& args) {
          heard.push_back(std::to_string(int64_t(args.at(0))));
          if (free_if_alive(holder_id)) heard.push_back("freed");
        }));
    if (on_gone) {
      korvex_godot::engine_testing::frames(1);  // three new, none freeing
      for (RigidBody3D* crate : crates) {
        holder->remove_child(crate);
        Object::free_object(crate);
      }
    }
    korvex_godot::engine_testing::clear_output();
    korvex_godot::engine_testing::frames(2);
    const bool freed = ObjectDB::get_instance(holder_id) == nullptr;
    free_if_alive(holder_id);
    ASSERT_TRUE(freed);
    EXPECT_EQ(heard, (std::vector<std::string>{"1", "freed"}));
    const auto said = engine_errors();
    EXPECT_EQ(said.freed_while_emitting, 1u);
    EXPECT_EQ(said.others, std::vector<std::string>{});
  }
}

// The overlay's own nodes are the registry's children, which a game reaches
// (get_children) and may connect to: a handler of theirs may free the
// registry (here with the node that holds it) as the overlay is shown by a
// script's set_debug_visible or by F8 (each node's visibility_changed). The
// registry touches nothing of itself after, and the engine goes on.
TEST_F(Registry, AHandlerOfTheOverlaysNodesThatFreesTheRegistryEndsItsCall) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  struct Row {
    const char* node;  // below the registry ("EntityView/..." its one child)
    bool by_key;       // F8, else a script's set_debug_visible
  };
  const Row rows[] = {
      {"EntityBoxes", false}, {"NameTags", false},         {"EntityView/Legend", false},
      {"EntityBoxes", true},  {"EntityView/Legend", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.node) + (row.by_key ? ", F8" : ", set_debug_visible"));
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    body("Crate", {0, 0, 0}, holder);
    auto* held = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    holder->add_child(held);
    const std::string path = row.node;
    Node* node = held->find_child(String(path.substr(0, path.find('/'))), false, false);
    ASSERT_NE(node, nullptr);
    if (path.find('/') != std::string::npos) node = node->get_child(0);
    int heard = 0;
    node->connect("visibility_changed",
                  korvex_godot::engine_testing::function_callable(
                      [&heard, holder_id](const std::vector<Variant>&) { heard += free_if_alive(holder_id) ? 1 : 0; }));
    korvex_godot::engine_testing::clear_output();
    if (row.by_key)
      tree()->get_root()->push_input(Ref<InputEvent>(key(F8, true).ptr()));
    else
      held->call("set_debug_visible", true);
    const bool freed = ObjectDB::get_instance(holder_id) == nullptr;
    free_if_alive(holder_id);
    ASSERT_TRUE(freed);
    EXPECT_EQ(heard, 1);
    korvex_godot::engine_testing::frames(1);
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
  }
}

// A handler of the overlay's nodes may switch the overlay again as the
// registry shows or hides them (a script's set_debug_visible inside the
// registry's own, or inside F8's): the later switch stands, whole, and what
// shows is what is_debug_visible says, then and in the frames after.
TEST_F(Registry, ASwitchThatAHandlerOfTheOverlaysNodesMakesStands) {
  using korvex_godot::engine_testing::free_if_alive;
  struct Row {
    const char* node;  // below the registry ("EntityView/..." its one child)
    bool on;           // the switch the handler interrupts; the handler's is the other
    bool by_key;       // F8, else a script's set_debug_visible
  };
  const Row rows[] = {
      {"EntityBoxes", true, false},  {"NameTags", true, false},  {"EntityView/Legend", true, false},
      {"EntityBoxes", false, false}, {"NameTags", false, false}, {"EntityBoxes", true, true},
      {"NameTags", false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.node) + (row.on ? ", shown" : ", hidden") +
                 (row.by_key ? " by F8" : " by set_debug_visible"));
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    body("Crate", {0, 0, 0}, holder);
    auto* held = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    holder->add_child(held);
    if (!row.on) held->call("set_debug_visible", true);
    korvex_godot::engine_testing::frames(1);
    const std::string path = row.node;
    Node* node = held->find_child(String(path.substr(0, path.find('/'))), false, false);
    ASSERT_NE(node, nullptr);
    if (path.find('/') != std::string::npos) node = node->get_child(0);
    int switched = 0;
    node->connect("visibility_changed", korvex_godot::engine_testing::function_callable(
                                            [&switched, held, on = row.on](const std::vector<Variant>&) {
                                              if (switched++ == 0) held->call("set_debug_visible", !on);
                                            }));
    korvex_godot::engine_testing::clear_output();
    if (row.by_key)
      tree()->get_root()->push_input(Ref<InputEvent>(key(F8, true).ptr()));
    else
      held->call("set_debug_visible", row.on);
    ASSERT_GE(switched, 1);
    const auto shown = [&] {
      std::vector<bool> nodes;
      for (const char* name : {"EntityBoxes", "NameTags"})
        nodes.push_back(Object_cast<Node3D>(held->find_child(name, false, false))->is_visible());
      nodes.push_back(
          Object_cast<CanvasItem>(held->find_child("EntityView", false, false)->get_child(0))->is_visible());
      return nodes;
    };
    const std::vector<bool> handlers(3, !row.on);
    EXPECT_EQ(bool(held->call("is_debug_visible")), !row.on);
    EXPECT_EQ(shown(), handlers);
    korvex_godot::engine_testing::frames(2);
    EXPECT_EQ(bool(held->call("is_debug_visible")), !row.on);
    EXPECT_EQ(shown(), handlers);
    EXPECT_EQ(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR),
              std::vector<std::string>{});
    free_if_alive(holder_id);
  }
}

// A handler of the boxes' mesh may switch the view off as the registry
// redraws it (the mesh's changed as its surface ends): as the view is shown
// by a script or by F8, or in a frame that tags a new entity, moves one and
// renames another. The switch stands, and the redraw it interrupted stops
// there: it makes, frees, sets or moves no name tag after it.
TEST_F(Registry, ARedrawThatAHandlerOfTheBoxesSwitchedOffTouchesNoTagAfter) {
  using korvex_godot::engine_testing::frames;
  using korvex_godot::engine_testing::free_if_alive;
  enum class Call { by_script, by_key, frame };
  struct Row {
    const char* what;
    Call call;
  };
  const Row rows[] = {
      {"shown by set_debug_visible", Call::by_script},
      {"shown by F8", Call::by_key},
      {"a frame that tags a new entity, moves one and renames another", Call::frame},
  };
  // Each tag as a game sees it: its text, colour and place.
  const auto tags_of = [](Node3D* held) {
    std::vector<std::string> tags;
    Node* root = held->find_child("NameTags", false, false);
    for (int64_t i = 0; i < root->get_child_count(); ++i) {
      auto* tag = Object_cast<Label3D>(root->get_child(i));
      const Color colour = tag->get_modulate();
      const Vector3 at = tag->get_position();
      char line[160];
      std::snprintf(line, sizeof line, " %g %g %g at %g %g %g", colour.r, colour.g, colour.b, at.x, at.y, at.z);
      tags.push_back(std::to_string(uint64_t(tag->get_instance_id())) + " " + tag->get_text().utf8() + line);
    }
    return tags;
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    body("Crate", {0, 0, 0}, holder);
    body("Barrel", {2, 0, 0}, holder);
    auto* held = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    holder->add_child(held);
    if (row.call == Call::frame) held->call("set_debug_visible", true);
    frames(1);
    if (row.call == Call::frame) ASSERT_EQ(tags_of(held).size(), 2u);
    auto* boxes = Object_cast<MeshInstance3D>(held->find_child("EntityBoxes", false, false));
    ASSERT_NE(boxes, nullptr);
    const Ref<Mesh> mesh = boxes->get_mesh();
    ASSERT_TRUE(mesh.is_valid());
    int heard = 0;
    std::vector<std::string> at_switch;
    mesh->connect("changed", korvex_godot::engine_testing::function_callable([&, held](const std::vector<Variant>&) {
                    if (heard++ != 0) return;
                    held->call("set_debug_visible", false);
                    at_switch = tags_of(held);
                  }));
    korvex_godot::engine_testing::clear_output();
    switch (row.call) {
      case Call::by_script: held->call("set_debug_visible", true); break;
      case Call::by_key: tree()->get_root()->push_input(Ref<InputEvent>(key(F8, true).ptr())); break;
      case Call::frame:
        body("Lamp", {-2, 0, 0}, holder);
        Object_cast<Node3D>(holder->find_child("Crate", false, false))->set_position({0, 1, 0});
        holder->find_child("Barrel", false, false)->set_name("Keg");
        frames(1);
        break;
    }
    ASSERT_EQ(heard, 1);
    EXPECT_FALSE(bool(held->call("is_debug_visible")));
    EXPECT_EQ(tags_of(held), at_switch);
    if (row.call == Call::frame) {
      // The frame took the scene's changes all the same: only its redraw stopped.
      std::vector<std::string> names;
      const Array entities = held->call("get_entities", String(""));
      for (int64_t i = 0; i < entities.size(); ++i) names.push_back(String(Dictionary(entities[i])["name"]).utf8());
      std::sort(names.begin(), names.end());
      EXPECT_EQ(names, (std::vector<std::string>{"Crate", "Keg", "Lamp"}));
    }
    EXPECT_EQ(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR),
              std::vector<std::string>{});
    free_if_alive(holder_id);
  }
}

// A game may take the overlay's nodes out of the tree (get_children reaches
// them): the name tags' parent or one tag, before the registry shows them,
// between its frames, or from a handler of the tags' parent as the registry
// adds a tag to it. Out of the tree a tag has no place in the world, and the
// engine asked for one prints an error, where a logger the game added runs
// (here one that frees the registry at it): the registry places such a tag
// in its parent's frame instead, and nothing is printed. Back in the tree,
// each tag stands at its entity again from the next frame.
TEST_F(Registry, TheOverlaysNodesOutOfTheTreeMakeNoErrorLine) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  using korvex_godot::engine_testing::FreeingLogger;
  enum class Out { tags_before_shown, tags_between_frames, one_tag_between_frames, tags_by_a_handler };
  struct Row {
    const char* what;
    Out out;
  };
  const Row rows[] = {
      {"the tags' parent before the view is shown", Out::tags_before_shown},
      {"the tags' parent between frames", Out::tags_between_frames},
      {"one tag between frames", Out::one_tag_between_frames},
      {"the tags' parent, by a handler of its child_entered_tree", Out::tags_by_a_handler},
  };
  const Vector3 lift(0, korvex_godot::NAME_TAG_LIFT, 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto* holder = new Node3D;
    holder->set_position({5, 0, 0});
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    for (const auto& [name, at] : {std::pair{"Crate", Vector3(0, 0, 0)}, std::pair{"Barrel", Vector3(2, 0, 0)}})
      body(name, at, holder)->set_freeze_enabled(true);
    auto* held = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    held->set_position({0, 1, 0});  // the tags' parent has a frame of its own
    holder->add_child(held);
    korvex_godot::engine_testing::frames(1);
    auto* tags = Object_cast<Node3D>(held->find_child("NameTags", false, false));
    ASSERT_NE(tags, nullptr);
    // Where the tag of the text `text` stands over its entity in the world:
    // over the middle of its box's top, lifted.
    const auto over = [&](const std::string& text) {
      const Array entities = held->call("get_entities", String(""));
      for (int64_t i = 0; i < entities.size(); ++i) {
        Dictionary entity = entities[i];
        if (String(entity["name"]).utf8() != text.substr(0, text.find(' '))) continue;
        const Vector3 low = entity["bounds_min"], high = entity["bounds_max"];
        return Vector3(entity["position"]) + Vector3((low.x + high.x) * 0.5f, high.y, (low.z + high.z) * 0.5f) + lift;
      }
      ADD_FAILURE() << "no entity for the tag " << text;
      return Vector3();
    };
    // Where each tag is, in the world or in its parent's frame, beside where it stands over its entity.
    const auto places = [&](bool in_world) {
      std::vector<std::pair<Vector3, Vector3>> out;
      for (int64_t i = 0; i < tags->get_child_count(); ++i) {
        auto* tag = Object_cast<Label3D>(tags->get_child(i));
        out.emplace_back(in_world ? tag->get_global_position() : tag->get_position(), over(tag->get_text().utf8()));
      }
      return out;
    };
    Node* taken = nullptr;  // a tag taken out of the tree, kept by the test
    bool handled = false;
    if (row.out == Out::tags_before_shown) held->remove_child(tags);
    if (row.out == Out::tags_by_a_handler)
      tags->connect("child_entered_tree", korvex_godot::engine_testing::function_callable(
                                              [&handled, held, tags](const std::vector<Variant>&) {
                                                if (!handled) held->remove_child(tags);
                                                handled = true;
                                              }));
    if (row.out == Out::tags_between_frames || row.out == Out::one_tag_between_frames) {
      held->call("set_debug_visible", true);
      korvex_godot::engine_testing::frames(1);
      ASSERT_EQ(tags->get_child_count(), 2);
      if (row.out == Out::one_tag_between_frames) {
        taken = tags->get_child(0);
        tags->remove_child(taken);
      } else {
        held->remove_child(tags);
      }
    }
    korvex_godot::engine_testing::clear_output();
    {
      FreeingLogger logger(holder_id, "is_inside_tree");
      if (row.out == Out::tags_before_shown || row.out == Out::tags_by_a_handler)
        held->call("set_debug_visible", true);
      else
        korvex_godot::engine_testing::frames(1);
      EXPECT_FALSE(logger.heard());
    }
    ASSERT_NE(ObjectDB::get_instance(holder_id), nullptr);
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
    if (row.out == Out::tags_by_a_handler) EXPECT_TRUE(handled);
    // Out of the tree, in their parent's frame.
    if (taken) {
      auto* tag = Object_cast<Label3D>(taken);
      const std::string text = tag->get_text().utf8();
      EXPECT_LT((tag->get_position() - over(text)).length(), 1e-4f) << text;
      tags->add_child(taken);
    } else {
      ASSERT_FALSE(tags->is_inside_tree());
      ASSERT_EQ(tags->get_child_count(), 2);
      for (const auto& [at, entity] : places(false)) EXPECT_LT((at - entity).length(), 1e-4f);
      held->add_child(tags);
    }
    // Back in the tree, at their entities in the world.
    korvex_godot::engine_testing::frames(1);
    ASSERT_EQ(tags->get_child_count(), 2);
    for (const auto& [at, entity] : places(true)) EXPECT_LT((at - entity).length(), 1e-4f);
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
    free_if_alive(holder_id);
  }
}

// The engine asks the game's translations for the text of a label as it is
// set, and a script there may free the registry (here with the node that
// holds it): as the legend or a name tag is given its text when the view is
// shown, or in a frame that tags a new entity. The registry touches nothing
// of itself after, and the engine goes on.
TEST_F(Registry, ATranslationThatFreesTheRegistryAsItsViewSetsATextEndsItsCall) {
  using korvex_godot::engine_testing::engine_errors;
  using korvex_godot::engine_testing::free_if_alive;
  using korvex_godot::engine_testing::FreeingTranslation;
  struct Row {
    const char* text;  // what the text the translation frees the registry at holds
    bool by_frame;     // the frame that tags the new "Barrel", else set_debug_visible
  };
  const Row rows[] = {{"Entity view (F8)", false}, {"Crate #", false}, {"Barrel #", true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    const ObjectID holder_id = holder->get_instance_id();
    body("Crate", {0, 0, 0}, holder);
    auto* held = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    holder->add_child(held);
    korvex_godot::engine_testing::frames(1);
    if (row.by_frame) {
      held->call("set_debug_visible", true);
      korvex_godot::engine_testing::frames(1);
      body("Barrel", {2, 0, 0}, holder);
    }
    korvex_godot::engine_testing::clear_output();
    {
      FreeingTranslation translation(holder_id, row.text);
      ASSERT_NE(ObjectDB::get_instance(holder_id), nullptr);  // no text of the view holds it yet
      if (row.by_frame)
        korvex_godot::engine_testing::frames(1);
      else
        held->call("set_debug_visible", true);
      EXPECT_TRUE(translation.freed());
    }
    const bool freed = ObjectDB::get_instance(holder_id) == nullptr;
    free_if_alive(holder_id);
    EXPECT_TRUE(freed);
    korvex_godot::engine_testing::frames(1);
    EXPECT_EQ(engine_errors().others, std::vector<std::string>{});
  }
}

// Every node and resource the registry makes is the game's to reach (its
// children, the tags, the boxes' mesh and material), and a game may connect
// a handler to any of their signals: to each signal any of the registry's
// calls sets off (showing the view by a script or by F8, a frame that tags a
// new entity and moves another, hiding it), a handler that frees the node
// holding the registry, or the registry itself, or that switches the view.
// A registry freed touches nothing of itself after and the engine goes on;
// a switch stands, whole: what shows is what is_debug_visible says, then and
// in the frames after.
TEST_F(Registry, AnySignalOfWhatItMadeMayFreeItOrSwitchItsViewInAnyOfItsCalls) {
  using korvex_godot::engine_testing::frames;
  using korvex_godot::engine_testing::ViewOwner;
  enum Call { show_by_script, show_by_key, frame, hide };
  korvex_godot::engine_testing::ViewSignalCases cases;
  cases.calls = {"set_debug_visible(true)", "F8", "a frame", "set_debug_visible(false)"};
  // A registry with two entities before a camera, ready for the call.
  cases.prepare = [&](size_t call) {
    ViewOwner scene;
    auto* holder = new Node3D;
    tree()->get_root()->add_child(holder);
    scene.holder = holder->get_instance_id();
    auto* camera = new Camera3D;
    holder->add_child(camera);
    camera->set_position({0, 0, 10});
    camera->make_current();
    body("Crate", {0, 0, 0}, holder);
    body("Barrel", {2, 0, 0}, holder);
    scene.owner = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    holder->add_child(scene.owner);
    if (call == frame || call == hide) scene.owner->call("set_debug_visible", true);
    frames(1);
    return scene;
  };
  cases.run = [&](size_t call, ViewOwner& scene) {
    switch (call) {
      case show_by_script: scene.owner->call("set_debug_visible", true); break;
      case show_by_key: tree()->get_root()->push_input(Ref<InputEvent>(key(F8, true).ptr())); break;
      case frame: {
        auto* holder = Object_cast<Node3D>(ObjectDB::get_instance(scene.holder));
        body("Lamp", {-2, 0, 0}, holder);
        Object_cast<Node3D>(holder->find_child("Crate", false, false))->set_position({0, 1, 0});
        frames(1);
        break;
      }
      case hide: scene.owner->call("set_debug_visible", false); break;
    }
  };
  // What shows of the overlay: the boxes, the tags and the legend.
  cases.shown = [](Node* registry) {
    std::vector<bool> nodes;
    for (const char* name : {"EntityBoxes", "NameTags"})
      nodes.push_back(Object_cast<Node3D>(registry->find_child(name, false, false))->is_visible());
    nodes.push_back(
        Object_cast<CanvasItem>(registry->find_child("EntityView", false, false)->get_child(0))->is_visible());
    return nodes;
  };
  korvex_godot::engine_testing::at_every_signal_free_or_switch(cases);
}

namespace ke = korvex_core::entity;

}  // namespace

namespace korvex_core::entity {
// One entity as a failed comparison shows it.
void PrintTo(const StoredEntity& e, std::ostream* out) {
  *out << "#" << e.id << " " << e.source << "/" << e.source_id << " " << e.kind << " '" << e.name << "' at ("
       << e.position.x << ", " << e.position.y << ", " << e.position.z << ") turned (" << e.rotation.x << ", "
       << e.rotation.y << ", " << e.rotation.z << ", " << e.rotation.w << ") box (" << e.bounds_min.x << ", "
       << e.bounds_min.y << ", " << e.bounds_min.z << ")-(" << e.bounds_max.x << ", " << e.bounds_max.y << ", "
       << e.bounds_max.z << ") health " << e.health << "/" << e.max_health << " team " << e.team;
}
}  // namespace korvex_core::entity

namespace {

// The entities of one store that the other lacks or holds otherwise.
std::vector<ke::StoredEntity> only_in(const ke::EntityStore& one, const ke::EntityStore& other) {
  std::vector<ke::StoredEntity> out;
  for (const auto& [id, entity] : one.entities())
    if (const ke::StoredEntity* there = other.get(id); !there || !(*there == entity)) out.push_back(entity);
  return out;
}

// After each change and one frame the registry's table is what the whole
// list of a scan of the scene, applied every frame to a store of its own,
// leaves: the same ids, entities and counts.
void expect_as_whole_lists(Node3D* world, Node3D* registry, const std::vector<SceneChange>& changes) {
  ke::EntityStore reference;
  for (const SceneChange& change : changes) {
    change.edit();
    korvex_godot::engine_testing::frames(1);
    std::vector<ke::EntityReport> scan;
    korvex_godot::scan_scene_entities(world, registry, scan);
    reference.apply_list("korvex", scan);
    const ke::EntityStore& store = korvex_godot::find_entity_registry(world)->store();
    EXPECT_TRUE(store.entities() == reference.entities())
        << change.what << ": only in the registry: " << ::testing::PrintToString(only_in(store, reference))
        << ", only in the whole lists' store: " << ::testing::PrintToString(only_in(reference, store));
    EXPECT_EQ(store.source_names(), reference.source_names()) << change.what;
  }
}

TEST_F(Registry, ChangesBetweenFramesReachTheTableAsWholeListsWould) {
  world->add_child(registry);
  follow();
  auto* early = new Node3D;  // comes before what is added later
  world->add_child(early);
  auto* turned = new Node3D;
  turned->set_transform(Transform3D(Basis({0, 0, 2}, {0, 2, 0}, {-2, 0, 0}), Vector3(40, 0, 0)));
  world->add_child(turned);
  RigidBody3D* crate = nullptr;
  Node3D* sign = nullptr;
  Node3D* post = nullptr;
  CollisionShape3D* crate_shape = nullptr;
  auto member = [&](const char* name, Vector3 at, Node* parent) {
    auto* node = new Node3D;
    node->set_name(name);
    node->set_position(at);
    node->add_to_group("korvex_entity");
    parent->add_child(node);
    return node;
  };
  const std::vector<SceneChange> changes = {
      {"the first frame", [] {}},
      {"a rigid body added",
       [&] {
         crate = still(body("Crate", {1, 0, 0}));
       }},
      {"a group member added",
       [&] {
         sign = member("Sign", {2, 0, 0}, world);
       }},
      {"two added in one frame, the later one first in the tree",
       [&] {
         still(body("Late", {3, 0, 0}));
         still(body("Early", {4, 0, 0}, early));
       }},
      {"a plain node in the tree joins the group",
       [&] {
         post = new Node3D;
         post->set_name("Post");
         world->add_child(post);
       }},
      {"it joins", [&] { post->add_to_group("korvex_entity"); }},
      {"one leaves the group and another joins in one frame",
       [&] {
         sign->remove_from_group("korvex_entity");
         Node3D* lamp = new Node3D;
         lamp->set_name("Lamp");
         world->add_child(lamp);
         lamp->add_to_group("korvex_entity");
       }},
      {"a group member moved by a script",
       [&] {
         post->set_position({9, 9, 9});
       }},
      {"a rigid body moved",
       [&] {
         crate->set_position({5, 5, 5});
       }},
      {"an entity renamed", [&] { post->set_name("Pillar"); }},
      {"its metadata changed", [&] { post->set_meta("health", 12); }},
      {"an entity reparented under a turned, scaled parent", [&] { crate->reparent(turned, false); }},
      {"a shape child added to it",
       [&] {
         crate_shape = new CollisionShape3D;
         crate_shape->set_shape(box_of({2, 2, 2}));
         crate->add_child(crate_shape);
       }},
      {"its shape resized",
       [&] {
         Object_cast<BoxShape3D>(crate_shape->get_shape().ptr())->set_size({4, 1, 1});
       }},
      {"its shape child moved",
       [&] {
         crate_shape->set_position({0, 3, 0});
       }},
      {"its shape swapped",
       [&] {
         crate_shape->set_shape(box_of({1, 6, 1}));
       }},
      {"its shape child removed",
       [&] {
         crate->remove_child(crate_shape);
         Object::free_object(crate_shape);
       }},
      {"entities under a collision hub and as an internal child: none",
       [&] {
         auto* hub = new Node3D;
         hub->add_to_group("korvex_collision_hub");
         world->add_child(hub);
         still(body("Debris", {0, 0, 0}, hub));
         auto* inner = new RigidBody3D;
         early->add_child(inner, false, Node::INTERNAL_MODE_BACK);
       }},
      {"a node with entities below joins the collision hubs' group: they leave",
       [&] { early->add_to_group("korvex_collision_hub"); }},
      {"it leaves the group: they come back", [&] { early->remove_from_group("korvex_collision_hub"); }},
      {"an entity's position turns not finite",
       [&] {
         post->set_position({std::nanf(""), 0, 0});
       }},
      {"and finite again",
       [&] {
         post->set_position({1, 1, 1});
       }},
      {"an entity removed", [&] { world->remove_child(turned); }},
      {"an entity freed",
       [&] {
         world->remove_child(post);
         Object::free_object(post);
       }},
      {"nothing changed", [] {}},
  };
  expect_as_whole_lists(world, registry, changes);
  Object::free_object(turned);
  EXPECT_TRUE(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR).empty());
}

// The first 4096 entities in tree order with a finite place are taken; the
// others are counted as refused, and take their place as it frees up.
TEST_F(Registry, TheCapTakesTheFirstEntitiesInTreeOrder) {
  std::vector<Node3D*> nodes;
  auto* early = new Node3D;
  world->add_child(early);
  // Members of the entity group, but for one rigid body, whose place the
  // registry reads every frame.
  for (int i = 0; i < int(ke::MAX_ENTITIES_PER_LIST) + 3; ++i) {
    Node3D* node = i == 20 ? static_cast<Node3D*>(still(new RigidBody3D)) : new Node3D;
    node->set_position({float(i % 64), 0, float(i / 64)});
    if (i != 20) node->add_to_group("korvex_entity");
    world->add_child(node);
    nodes.push_back(node);
  }
  world->add_child(registry);
  const std::vector<SceneChange> changes = {
      {"the first frame", [] {}},
      {"one of the first removed: the next in line is taken",
       [&] {
         world->remove_child(nodes[10]);
         Object::free_object(nodes[10]);
       }},
      {"one of the first not finite: the next in line is taken",
       [&] {
         nodes[20]->set_position({0, std::nanf(""), 0});
       }},
      {"finite again: the last taken goes",
       [&] {
         nodes[20]->set_position({0, 1, 0});
       }},
      {"one added before them all: the last taken goes",
       [&] {
         still(body("First", {0, 0, 0}, early));
       }},
      {"one past the cap moved: nothing",
       [&] {
         nodes.back()->set_position({7, 7, 7});
       }},
  };
  expect_as_whole_lists(world, registry, changes);
  // A member moved by a script is seen within one turn of the registry's
  // look at the entities it holds.
  const int turn = int((ke::MAX_ENTITIES_PER_LIST + korvex_godot::ENTITY_TURN - 1) / korvex_godot::ENTITY_TURN);
  nodes[3000]->set_position({-5, -5, -5});
  const ke::EntityStore& store = korvex_godot::find_entity_registry(world)->store();
  const uint64_t id = store.sources().find("korvex")->second.ids.at(nodes[3000]->get_instance_id());
  int taken = 0;
  while (!(store.get(id)->position == korvex_core::Vec3{-5, -5, -5}) && taken <= turn) {
    korvex_godot::engine_testing::frames(1);
    ++taken;
  }
  EXPECT_EQ(store.get(id)->position, (korvex_core::Vec3{-5, -5, -5}));
  EXPECT_LE(taken, turn);
  Dictionary korvex = Dictionary(Dictionary(registry->call("get_stats"))["sources"])["korvex"];
  EXPECT_EQ(int64_t(korvex["entities"]), 4096);
  EXPECT_EQ(int64_t(korvex["refused"]), 3);
}

// The longest the registry takes to see what the engine gives no notice of is
// one turn of the entities it holds, ENTITY_TURN a frame: for the 4,096 it
// holds at most 32 frames (the README states it), wherever in the turn the
// changed entities stand.
TEST_F(Registry, EntitiesMovedByAScriptAmongTheMostItHoldsAreSeenWithin32Frames) {
  constexpr int WITHIN = 32;
  const int count = int(ke::MAX_ENTITIES_PER_LIST);
  std::vector<Node3D*> nodes;
  for (int i = 0; i < count; ++i) {
    auto* node = new Node3D;
    node->set_position({float(i % 64), 0, float(i / 64)});
    node->add_to_group("korvex_entity");
    world->add_child(node);
    nodes.push_back(node);
  }
  world->add_child(registry);
  korvex_godot::engine_testing::frames(3);  // learnt, then two turns on
  const ke::EntityStore& store = korvex_godot::find_entity_registry(world)->store();
  // One entity in every 512 moves: one of them the turn has just passed.
  std::vector<std::pair<uint64_t, korvex_core::Vec3>> moved;
  for (int i = 0; i < count; i += 512) {
    const korvex_core::Vec3 to{-5, -5, -float(i)};
    nodes[size_t(i)]->set_position({to.x, to.y, to.z});
    moved.emplace_back(store.sources().find("korvex")->second.ids.at(nodes[size_t(i)]->get_instance_id()), to);
  }
  auto all_seen = [&] {
    return std::all_of(moved.begin(), moved.end(),
                       [&](const auto& m) { return store.get(m.first)->position == m.second; });
  };
  int taken = 0;
  while (!all_seen() && taken <= WITHIN) {
    korvex_godot::engine_testing::frames(1);
    ++taken;
  }
  EXPECT_TRUE(all_seen());
  EXPECT_LE(taken, WITHIN);
}

// Taken out of the tree and put back, the registry learns the scene again;
// the entities still there keep their ids.
TEST_F(Registry, ARegistryThatLeftAndCameBackKeepsTheIdsOfWhatStayed) {
  still(body("Kept", {1, 0, 0}));
  RigidBody3D* gone = still(body("Gone", {2, 0, 0}));
  world->add_child(registry);
  const std::vector<SceneChange> changes = {
      {"the first frame", [] {}},
      {"out and back, one entity gone and one new meanwhile",
       [&] {
         world->remove_child(registry);
         world->remove_child(gone);
         Object::free_object(gone);
         still(body("New", {3, 0, 0}));
         world->add_child(registry);
       }},
      {"nothing changed", [] {}},
  };
  expect_as_whole_lists(world, registry, changes);
}

// A crowd of group members under a few parents; churn() frees some at
// random and adds as many under random parents.
class Crowd {
 public:
  Crowd(Node* under, int parents, int count, std::uint64_t seed) : random_(seed) {
    for (int i = 0; i < parents; ++i) {
      parents_.push_back(new Node3D);
      under->add_child(parents_.back());
    }
    for (int i = 0; i < count; ++i) add();
  }
  void churn(int count) {
    for (int i = 0; i < count; ++i) {
      const std::size_t at = pick(members_.size());
      Node3D* member = members_[at];
      members_[at] = members_.back();
      members_.pop_back();
      member->get_parent()->remove_child(member);
      Object::free_object(member);
    }
    for (int i = 0; i < count; ++i) add();
  }
  Node3D* member_at_random() { return members_[pick(members_.size())]; }
  Node3D* parent_at_random() { return parents_[pick(parents_.size())]; }

 private:
  std::size_t pick(std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random_); }
  void add() {
    auto* node = new Node3D;
    node->set_position({float(pick(1000)), 0, float(pick(1000))});
    node->add_to_group("korvex_entity");
    parent_at_random()->add_child(node);
    members_.push_back(node);
  }

  std::mt19937_64 random_;
  std::vector<Node3D*> parents_;
  std::vector<Node3D*> members_;
};

// Past the most the registry holds, entities freed, added and reparented
// anywhere among thousands (in the entities read, past them and at their
// edge) leave its table as whole lists would, frame after frame.
TEST_F(Registry, ChurnAmongMoreThanItHoldsReachesTheTableAsWholeListsWould) {
  Crowd crowd(world, 12, int(ke::MAX_ENTITIES_PER_LIST) + 2000, 76);
  world->add_child(registry);
  std::vector<SceneChange> changes = {{"the first frame", [] {}}};
  for (int round = 0; round < 6; ++round) {
    changes.push_back({"300 freed and 300 added", [&] { crowd.churn(300); }});
    changes.push_back({"1,500 freed and 1,500 added", [&] { crowd.churn(1500); }});
    changes.push_back({"40 reparented", [&] {
                         for (int i = 0; i < 40; ++i) crowd.member_at_random()->reparent(crowd.parent_at_random());
                       }});
  }
  expect_as_whole_lists(world, registry, changes);
}

// A frame of churn costs what its changes do, whatever the crowd around
// them: the feed's processor time for a frame of 500 freed and 500 added
// among 120,000 entities is about that among 12,000, well short of the more
// than twice it that ordering them by asking the engine costs. Each figure
// is the processor time of frames taken in turns with the other's (a busy
// spell of the machine weighs on both alike), added up over frames until
// each spans a second at least: a clock counting in the scheduler's ticks
// (4-16 ms) misreads a frame by up to a tick either way, and a sum of a
// second's frames by a tenth or less, well inside the margins on either
// side of the bound.
TEST_F(Registry, AFrameOfChurnCostsItsChangesWhateverTheCrowdAroundThem) {
  // A crowd under a place of its own, with a feed of its own.
  struct Side {
    int count = 0;
    Node3D* place = nullptr;
    std::unique_ptr<Crowd> crowd;
    korvex_godot::SceneEntityFeed feed;
    ke::EntityStore store;
    std::chrono::nanoseconds spent{0};  // summed over the frames measured
  };
  auto gather = [&](Side& side, int count) {
    side.count = count;
    side.place = new Node3D;
    world->add_child(side.place);
    side.crowd = std::make_unique<Crowd>(side.place, 160, count, 77);
    side.feed.run(side.place, nullptr, side.store);  // learnt
  };
  // One frame of 500 freed and 500 added; its processor time. The feed
  // hears of every node the tree adds or removes: a frame first that takes
  // in what the other crowd's did, unmeasured.
  auto frame = [&](Side& side) {
    side.feed.run(side.place, nullptr, side.store);
    side.crowd->churn(500);
    const auto start = korvex_testing::thread_cpu_time();
    side.feed.run(side.place, nullptr, side.store);
    return korvex_testing::thread_cpu_time() - start;
  };
  Side few, many;
  gather(few, 12000);
  gather(many, 120000);
  // A frame of each first, unmeasured: the feed's lists take their room.
  for (Side* side : {&few, &many}) frame(*side);
  constexpr auto SPAN = std::chrono::seconds(1);
  constexpr int LEAST_ROUNDS = 7;
  constexpr int MOST_ROUNDS = 2000;
  int rounds = 0;
  while (rounds < LEAST_ROUNDS || (std::min(few.spent, many.spent) < SPAN && rounds < MOST_ROUNDS)) {
    for (Side* side : {&few, &many}) side->spent += frame(*side);
    ++rounds;
  }
  const double few_frame = std::max(double(few.spent.count()) / rounds, 1.0);
  const double many_frame = double(many.spent.count()) / rounds;
  std::printf(
      "[ churn ] 500 freed and 500 added: among 12,000 %.3f ms, among 120,000 %.3f ms (processor time, over %d "
      "frames each)\n",
      few_frame / 1e6, many_frame / 1e6, rounds);
  std::fflush(stdout);
  EXPECT_LT(many_frame, 1.6 * few_frame) << "among 120,000: " << many_frame / 1e6
                                         << " ms, among 12,000: " << few_frame / 1e6 << " ms";
  for (Side* side : {&few, &many}) {
    const auto& source = side->store.sources().find("korvex")->second;
    EXPECT_EQ(source.ids.size() + source.refused, std::size_t(side->count));
    side->feed.stop();
    world->remove_child(side->place);
    Object::free_object(side->place);
  }
}

}  // namespace
