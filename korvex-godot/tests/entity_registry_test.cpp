// KorvexEntityRegistry in the engine, as its scripts meet it: beside scene
// entity nodes in the engine's tree, its signals
// (every gone id before any new one, after the store changed, with the hold
// suspended), ids kept while nodes move, its queries and statistics, F8, the
// "--entity-view" switch (the suites named *Switches run in an engine started
// with it) and the overlay's nodes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"
#include "in_engine.hpp"

using namespace godot;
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

}  // namespace
