// The registry's parts driven directly inside the engine, over its own
// objects: source colours, the legend and tag texts, the redraw (boxes, tags
// near the camera, pruning), shape boxes, the scene scan with its metadata
// rules, and the entity Dictionaries of one answer with the texts they share.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "entity_view.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "godot/viewport.hpp"
#include "scene_entities.hpp"
#include "scene_shapes.hpp"

namespace korvex_godot {
namespace {

using namespace godot;
using korvex_godot::engine_testing::tree;
namespace ke = korvex_core::entity;

ke::EntityReport report(uint64_t id, korvex_core::Vec3 at, std::string name = "", std::string kind = "walker",
                        float health = 0, float max_health = 0) {
  ke::EntityReport r;
  r.id = id;
  r.kind = std::move(kind);
  r.name = std::move(name);
  r.position = at;
  r.rotation = {0, 0, 0, 1};
  r.bounds_min = {-0.5f, 0, -0.5f};
  r.bounds_max = {0.5f, 2, 0.5f};
  r.health = health;
  r.max_health = max_health;
  return r;
}

TEST(EntityPalette, ColoursAndTheirHexForms) {
  // The FNV-1a hash of the standard test vectors.
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a_64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a_64("foobar"), 0x85944171f73967e8ull);
  const char* palette[5] = {"ff8c33", "8cff59", "ffd933", "ff6699", "bf8cff"};
  struct Case {
    std::string source;
    std::string hex;
  };
  const Case cases[] = {
      {"korvex", "4dccff"},
      {"", "ffd933"},
      {"Korvex", palette[fnv1a_64("Korvex") % 5]},
      {"fake.cube", palette[fnv1a_64("fake.cube") % 5]},
      {"a", palette[0xaf63dc4c8601ec8cull % 5]},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(colour_hex(entity_palette(c.source)), c.hex) << c.source;
    EXPECT_EQ(entity_palette(c.source).a, 1.0f);
  }
  // Halves away from zero, and held within 0..255.
  EXPECT_EQ(colour_hex(Color(0.5f / 255.0f, 2.5f / 255.0f, 1.0f)), "0103ff");
  EXPECT_EQ(colour_hex(Color(1.5f, -0.2f, std::numeric_limits<float>::quiet_NaN())), "ff0000");
}

TEST(EntityLegend, ListsSourcesInByteOrderWithEscapesAndRefusals) {
  ke::EntityStore store;
  EXPECT_EQ(legend_text(store), "[right]Entity view (F8)[/right]");
  std::vector<ke::EntityReport> five;
  for (uint64_t i = 1; i <= 5; ++i) five.push_back(report(i, {float(i), 0, 0}));
  auto with_refusals = five;
  with_refusals.push_back(report(1, {0, 0, 0}));                                       // a repeated id
  with_refusals.push_back(report(9, {std::numeric_limits<float>::infinity(), 0, 0}));  // no finite position
  store.apply_list("[b]x[/b]", with_refusals);
  store.apply_list("korvex", five);
  store.apply_list("Korvex", {});
  const std::string other = colour_hex(entity_palette("[b]x[/b]"));
  const std::string upper = colour_hex(entity_palette("Korvex"));
  EXPECT_EQ(legend_text(store),
            "[right]Entity view (F8)\n"
            "[color=#" +
                upper +
                "]Korvex: 0 entities[/color]\n"
                "[color=#" +
                other +
                "][lb]b]x[lb]/b]: 5 entities, 2 refused[/color]\n"
                "[color=#4dccff]korvex: 5 entities[/color][/right]");
}

TEST(EntityNameTags, TextsOfTheirParts) {
  ke::EntityStore store;
  store.apply_list("guest", {report(1, {0, 0, 0}, "Walker 1", "walker", 37.6f, 100), report(2, {1, 0, 0}, "", "crate"),
                             report(3, {2, 0, 0}, "Half", "walker", 36.5f, 100.5f)});
  store.apply_list("korvex", {report(10, {0, 0, 0}, "Door"), report(11, {0, 0, 0}, "Hero", "character", 5, 10)});
  const std::vector<std::string> want = {
      "Walker 1 #1\nguest · 38/100 hp",
      "crate #2\nguest",
      "Half #3\nguest · 36/100 hp",  // halves go to the even neighbour
      "Door #4",
      "Hero #5\n5/10 hp",
  };
  std::vector<std::string> got;
  for (const auto& [id, entity] : store.entities()) got.push_back(name_tag_text(entity));
  EXPECT_EQ(got, want);
}

// A registry-like node with the overlay's nodes, in a tree with a camera.
class Overlay : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    registry = new Node3D;
    tree()->get_root()->add_child(registry);
    ASSERT_TRUE(build_overlay_nodes(registry, overlay));
  }
  ImmediateMesh* mesh() const {
    auto* boxes = Object_cast<MeshInstance3D>(ObjectDB::get_instance(overlay.boxes));
    return Object_cast<ImmediateMesh>(boxes->get_mesh().ptr());
  }
  Node3D* tag_root() const { return Object_cast<Node3D>(ObjectDB::get_instance(overlay.tag_root)); }
  std::vector<uint64_t> tagged() const {
    std::vector<uint64_t> ids;
    for (auto& [id, label] : overlay.name_tags) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    return ids;
  }

  Node3D* registry = nullptr;
  EntityOverlay overlay;
  ke::EntityStore store;
};

TEST_F(Overlay, AnEmptyStoreDrawsOnlyTheTitle) {
  ASSERT_TRUE(redraw_entity_view(registry, store, overlay));
  auto* legend = Object_cast<RichTextLabel>(ObjectDB::get_instance(overlay.legend));
  EXPECT_EQ(legend->get_text().utf8(), "[right]Entity view (F8)[/right]");
  EXPECT_EQ(mesh()->get_surface_count(), 0);
  EXPECT_TRUE(overlay.name_tags.empty());
}

TEST_F(Overlay, OneLineSurfaceOf24VerticesPerBoxInItsSourcesColour) {
  store.apply_list("guest", {report(1, {0, 0, 0}), report(2, {5, 0, 0})});
  store.apply_list("korvex", {report(7, {0, 0, 5})});
  ASSERT_TRUE(redraw_entity_view(registry, store, overlay));
  ASSERT_EQ(mesh()->get_surface_count(), 1);
  const auto surface = korvex_godot::engine_testing::surface_of(*mesh(), 0);
  EXPECT_EQ(surface.primitive, Mesh::PRIMITIVE_LINES);
  EXPECT_TRUE(surface.material.is_null());
  ASSERT_EQ(surface.vertices.size(), 24u * 3);
  // The first box's first edge runs along x at its minimum corner; its second
  // edge is corners 2 and 3 (y at its maximum).
  EXPECT_EQ(surface.vertices[0], Vector3(-0.5f, 0, -0.5f));
  EXPECT_EQ(surface.vertices[1], Vector3(0.5f, 0, -0.5f));
  EXPECT_EQ(surface.vertices[2], Vector3(-0.5f, 2, -0.5f));
  // The engine keeps vertex colours in 8 bits a channel.
  EXPECT_EQ(surface.colors[0], korvex_godot::engine_testing::as_vertex_color(entity_palette("guest")));
  EXPECT_EQ(surface.colors[48], korvex_godot::engine_testing::as_vertex_color(entity_palette("korvex")));
  // Redrawn from scratch each time; an emptied store leaves no surface.
  store.apply_list("guest", {});
  store.apply_list("korvex", {});
  ASSERT_TRUE(redraw_entity_view(registry, store, overlay));
  EXPECT_EQ(mesh()->get_surface_count(), 0);
}

TEST_F(Overlay, WithACameraTheNearest64Within80CarryTags) {
  std::vector<ke::EntityReport> list;
  for (uint64_t i = 0; i < 100; ++i) list.push_back(report(i + 1, {float(i) * 0.5f, 0, 0}, "W"));
  list.push_back(report(500, {0, 0, 80.5f}, "Far"));
  store.apply_list("guest", list);
  auto* camera = new Camera3D;
  tree()->get_root()->add_child(camera);
  camera->make_current();
  ASSERT_TRUE(redraw_entity_view(registry, store, overlay));
  std::vector<uint64_t> want;
  for (uint64_t id = 1; id <= 64; ++id) want.push_back(id);
  EXPECT_EQ(tagged(), want);
  EXPECT_EQ(tag_root()->get_child_count(), 64);
  // A tag's settings and place: 0.12 above the top centre of its box.
  auto* label = Object_cast<Label3D>(ObjectDB::get_instance(overlay.name_tags.at(3)));
  EXPECT_EQ(label->get_text().utf8(), "W #3\nguest");
  EXPECT_FLOAT_EQ(label->get_global_position().x, 1.0f);
  EXPECT_FLOAT_EQ(label->get_global_position().y, 2.12f);
  EXPECT_FLOAT_EQ(label->get_global_position().z, 0.0f);
  EXPECT_EQ(label->get_modulate(), entity_palette("guest"));
  EXPECT_EQ(label->get_billboard_mode(), BaseMaterial3D::BILLBOARD_ENABLED);
  EXPECT_TRUE(label->get_draw_flag(Label3D::FLAG_DISABLE_DEPTH_TEST));
  EXPECT_TRUE(label->get_draw_flag(Label3D::FLAG_FIXED_SIZE));
  EXPECT_FALSE(label->get_draw_flag(Label3D::FLAG_SHADED));
  EXPECT_EQ(label->get_font_size(), 32);
  EXPECT_EQ(label->get_pixel_size(), 0.0009f);
  EXPECT_EQ(label->get_outline_size(), 10);
  EXPECT_EQ(label->get_outline_modulate(), Color(0, 0, 0, 0.85f));
  EXPECT_EQ(label->get_render_priority(), 3);
  EXPECT_EQ(label->get_outline_render_priority(), 2);
  EXPECT_EQ(label->get_vertical_alignment(), VERTICAL_ALIGNMENT_BOTTOM);

  // The camera moves to the far end: the tags that dropped out are freed at
  // the next redraw, the kept ones are reused.
  const ObjectID kept = overlay.name_tags.at(64);
  const ObjectID dropped = overlay.name_tags.at(1);
  camera->set_position(Vector3(49.5f, 0, 0));
  ASSERT_TRUE(redraw_entity_view(registry, store, overlay));
  want.clear();
  for (uint64_t id = 37; id <= 100; ++id) want.push_back(id);
  EXPECT_EQ(tagged(), want);
  EXPECT_EQ(overlay.name_tags.at(64), kept);
  korvex_godot::engine_testing::frames(1);  // queued frees happen
  EXPECT_EQ(ObjectDB::get_instance(dropped), nullptr);
  EXPECT_NE(ObjectDB::get_instance(kept), nullptr);
}

TEST_F(Overlay, WithoutACameraTheSmallestIdsCarryTags) {
  std::vector<ke::EntityReport> list;
  for (uint64_t i = 0; i < 70; ++i) list.push_back(report(i + 1, {1000.0f + float(i), 0, 0}));
  store.apply_list("guest", list);
  ASSERT_TRUE(redraw_entity_view(registry, store, overlay));
  auto ids = tagged();
  ASSERT_EQ(ids.size(), 64u);
  EXPECT_EQ(ids.front(), 1u);
  EXPECT_EQ(ids.back(), 64u);
}

TEST(SceneShapes, LocalBoxesOfEachShape) {
  Ref<BoxShape3D> box = Ref<BoxShape3D>::make();
  box->set_size(Vector3(2, 4, 6));
  Ref<SphereShape3D> sphere = Ref<SphereShape3D>::make();
  sphere->set_radius(1.5f);
  Ref<CylinderShape3D> cylinder = Ref<CylinderShape3D>::make();
  cylinder->set_radius(0.5f);
  cylinder->set_height(3);
  Ref<CapsuleShape3D> capsule = Ref<CapsuleShape3D>::make();
  capsule->set_radius(0.25f);
  capsule->set_height(2);
  Ref<ConvexPolygonShape3D> convex = Ref<ConvexPolygonShape3D>::make();
  convex->set_points(korvex_godot::engine_testing::packed<PackedVector3Array>({{1, 2, 3}, {-1, 4, 5}, {3, 0, 4}}));
  Ref<ConvexPolygonShape3D> empty = Ref<ConvexPolygonShape3D>::make();
  Ref<ConcavePolygonShape3D> concave = Ref<ConcavePolygonShape3D>::make();
  concave->set_faces(korvex_godot::engine_testing::packed<PackedVector3Array>({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}));
  Ref<WorldBoundaryShape3D> boundary = Ref<WorldBoundaryShape3D>::make();
  Ref<SeparationRayShape3D> ray = Ref<SeparationRayShape3D>::make();
  Ref<HeightMapShape3D> heights = Ref<HeightMapShape3D>::make();
  heights->set_map_data(korvex_godot::engine_testing::packed<PackedFloat32Array>({0, 1, 2, 3}));
  struct Case {
    const Shape3D* shape;
    std::optional<LocalBox> box;
  };
  const Case cases[] = {
      {box.ptr(), LocalBox{{}, {1, 2, 3}}},
      {sphere.ptr(), LocalBox{{}, {1.5f, 1.5f, 1.5f}}},
      {cylinder.ptr(), LocalBox{{}, {0.5f, 1.5f, 0.5f}}},
      {capsule.ptr(), LocalBox{{}, {0.25f, 1, 0.25f}}},
      {convex.ptr(), LocalBox{{1, 2, 4}, {2, 2, 1}}},
      {empty.ptr(), std::nullopt},
      {concave.ptr(), std::nullopt},
      {boundary.ptr(), std::nullopt},
      {ray.ptr(), std::nullopt},
      {heights.ptr(), std::nullopt},
      {nullptr, std::nullopt},
  };
  for (size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(shape_local_box(cases[i].shape), cases[i].box) << i;
}

using SceneScan = korvex_godot::engine_testing::InEngine;

TEST_F(SceneScan, FindsEntityNodesWithTheirKindsBoundsAndMetadata) {
  auto* world = new Node3D;
  tree()->get_root()->add_child(world);
  auto* prop = new RigidBody3D;  // no metadata, no shapes, scaled by 2
  prop->set_name("Crate");
  prop->set_transform(Transform3D(Basis({2, 0, 0}, {0, 2, 0}, {0, 0, 2}), Vector3(1, 2, 3)));
  world->add_child(prop);
  auto* hero = new CharacterBody3D;  // in the group too: still a character
  hero->set_name("Hero");
  hero->add_to_group("korvex_entity");
  auto* shape = new CollisionShape3D;
  Ref<BoxShape3D> box = Ref<BoxShape3D>::make();
  box->set_size(Vector3(1, 2, 1));
  shape->set_shape(box.ptr());
  shape->set_position(Vector3(0, 1, 0));
  shape->set_disabled(true);  // counts too
  hero->add_child(shape);
  prop->add_child(hero);  // nested entities are found
  auto* door = new Node3D;
  door->set_name("Door");
  door->add_to_group("korvex_entity");
  door->set_meta("korvex_kind", String("door"));
  door->set_meta("korvex_name", String(""));
  door->set_meta("health", int64_t(35));
  door->set_meta("max_health", 50.5);
  door->set_meta("team", 5.7);
  world->add_child(door);
  auto* plain = new Node3D;  // not an entity, but its children are scanned
  plain->set_meta("korvex_kind", int64_t(3));
  world->add_child(plain);
  auto* inner = new RigidBody3D;
  inner->set_name("Inner");
  inner->set_meta("korvex_kind", StringName("barrel"));  // not a String: the default
  inner->set_meta("team", int64_t(-3));
  plain->add_child(inner);
  auto* hidden = new RigidBody3D;  // an internal child is passed over
  plain->add_child(hidden, false, Node::INTERNAL_MODE_BACK);
  auto* hub = new Node3D;
  hub->add_to_group("korvex_collision_hub");
  hub->add_child(new RigidBody3D);
  world->add_child(hub);
  auto* skipped = new Node3D;
  skipped->add_child(new RigidBody3D);
  world->add_child(skipped);

  std::vector<ke::EntityReport> found;
  scan_scene_entities(world, skipped, found);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].kind, "prop");
  EXPECT_EQ(found[0].name, "Crate");
  EXPECT_EQ(found[0].id, prop->get_instance_id());
  EXPECT_EQ(found[0].position, (korvex_core::Vec3{1, 2, 3}));
  EXPECT_EQ(found[0].bounds_min, (korvex_core::Vec3{-0.5f, -0.5f, -0.5f}));
  EXPECT_EQ(found[0].bounds_max, (korvex_core::Vec3{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(found[0].rotation, (korvex_core::Quat{0, 0, 0, 1}));
  EXPECT_EQ(found[0].health, 0.0f);
  EXPECT_EQ(found[0].team, 0u);
  EXPECT_EQ(found[1].kind, "character");
  EXPECT_EQ(found[1].name, "Hero");
  // Its box from the shape, moved by the shape's place, scaled by the parent's 2.
  EXPECT_EQ(found[1].bounds_min, (korvex_core::Vec3{-1, 0, -1}));
  EXPECT_EQ(found[1].bounds_max, (korvex_core::Vec3{1, 4, 1}));
  EXPECT_EQ(found[2].kind, "door");
  EXPECT_EQ(found[2].name, "");
  EXPECT_EQ(found[2].health, 35.0f);
  EXPECT_EQ(found[2].max_health, 50.5f);
  EXPECT_EQ(found[2].team, 5u);
  EXPECT_EQ(found[3].kind, "prop");
  EXPECT_EQ(found[3].name, "Inner");
  EXPECT_EQ(found[3].team, 0u);

  // The entity Dictionary: its keys in order, the kind when the name is empty.
  ke::EntityStore store;
  store.apply_list("korvex", found);
  Dictionary d = entity_dictionary(*store.get(3));
  std::vector<std::string> keys;
  for (auto& [k, v] : d.entries()) keys.push_back(String(k).utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "source", "source_id", "kind", "name", "display_name", "position",
                                            "rotation", "bounds_min", "bounds_max", "health", "max_health", "team"}));
  EXPECT_EQ(String(d["display_name"]).utf8(), "door");
  EXPECT_EQ(String(entity_dictionary(*store.get(1))["display_name"]).utf8(), "Crate");
  EXPECT_EQ(int64_t(d["source_id"]), int64_t(door->get_instance_id()));
  EXPECT_EQ(d["team"].get_type(), Variant::INT);
  EXPECT_EQ(d["health"].get_type(), Variant::FLOAT);
}

// One answer's Dictionaries over 3 sources of 30 entities, each of the first
// two sources with kinds of its own (more than an answer keeps at a time):
// every text is the entity's own, and a text that comes again while it is
// kept is the same engine String.
TEST(EntityAnswer, DictionariesShareTheTextsTheyRepeat) {
  ke::EntityStore store;
  for (int s = 0; s < 3; ++s) {
    std::vector<ke::EntityReport> list;
    for (int i = 0; i < 30; ++i) {
      std::string kind = s == 2 ? "walker" : "kind " + std::to_string(s) + "." + std::to_string(i % 20);
      list.push_back(report(uint64_t(i + 1), {float(i), 0, 0}, i % 3 == 0 ? "" : "Named " + std::to_string(i), kind));
    }
    store.apply_list("source " + std::to_string(s), list);
  }
  EntityTexts texts;
  std::vector<Dictionary> answer;
  for (const auto& [id, entity] : store.entities()) {
    answer.push_back(entity_dictionary(entity, texts));
    Dictionary& d = answer.back();
    EXPECT_EQ(String(d["source"]).utf8(), entity.source) << id;
    EXPECT_EQ(String(d["kind"]).utf8(), entity.kind) << id;
    EXPECT_EQ(String(d["name"]).utf8(), entity.name) << id;
    EXPECT_EQ(String(d["display_name"]).utf8(), entity.name.empty() ? entity.kind : entity.name) << id;
  }
  ASSERT_EQ(answer.size(), 90u);
  // The third source's entities follow one another with one kind.
  for (size_t i = 61; i < 90; ++i) {
    EXPECT_TRUE(String(answer[i]["source"]).same_as(String(answer[60]["source"]))) << i;
    EXPECT_TRUE(String(answer[i]["kind"]).same_as(String(answer[60]["kind"]))) << i;
  }
  // A name stands for the display name in the same Dictionary.
  EXPECT_TRUE(String(answer[61]["name"]).same_as(String(answer[61]["display_name"])));
}

TEST_F(SceneScan, TeamsSaturateThroughAFloat) {
  struct Case {
    Variant team;
    uint32_t want;
  };
  const Case cases[] = {
      {int64_t(-3), 0},
      {5.7, 5},
      {std::nan(""), 0},
      {4294967040.0, 4294967040u},
      {int64_t(4294967295), 4294967295u},
      {1e20, 4294967295u},
      {String("7"), 0},
  };
  // In the tree: the engine gives a global transform only there.
  auto* node = new Node3D;
  tree()->get_root()->add_child(node);
  for (const Case& c : cases) {
    node->set_meta("team", c.team);
    EXPECT_EQ(scene_entity_of_node(node, "entity").team, c.want) << c.team.stringify().utf8();
  }
  EXPECT_TRUE(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR).empty());
}

}  // namespace
}  // namespace korvex_godot
