// The entity registry's costs inside the engine, each beside a reference
// measured in the same run, run by engine_bench through the library of the
// extension's cases:
//   - at 1,000, 10,000 and 50,000 nodes, the registry's _process called as
//     the engine calls it, nothing changed: with every node an entity (a
//     static body with a box in the group "korvex_entity"; past 4,096 the
//     store refuses them), and with 100 such entities among plain nodes; each
//     beside the engine's own physics frame for the same scene in the same
//     seconds (physics_frame.hpp: the engine's monitor of it, and the same
//     measure of ours);
//   - the same at 10,000, 50,000 and 100,000 rigid bodies (a box each, under
//     250 parents in shuffled order), 1,000 of them freed and 1,000 added
//     between frames, and 250 at 50,000, beside the engine's physics frame
//     with the same churn;
//   - redraw_entity_view with 64, 512 and 4,096 entities (64 name tags) into
//     the engine's ImmediateMesh (reference: pushing the same vertices, 24 an
//     entity, into one alone);
//   - get_entities of 4,096 through the engine's call (reference: building
//     the 4,096 entity Dictionaries bare); each of these two the best of
//     runs taken in turns.
// Aim: 100 entities among 50,000 nodes under 0.5 ms a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "churned_bodies.hpp"
#include "engine_figures.hpp"
#include "entity_view.hpp"
#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"
#include "physics_frame.hpp"
#include "scene_entities.hpp"

using namespace godot;
namespace ke = korvex_core::entity;
using korvex_godot::engine_bench::ChurnedBodies;
using korvex_godot::engine_bench::print;
using korvex_godot::engine_bench::print_physics;
using korvex_godot::engine_bench::with_count;
using korvex_godot::engine_testing::tree;

namespace {

constexpr int ROUNDS = 15;
volatile int64_t g_sink = 0;

constexpr int SIZES[] = {1000, 10000, 50000};

// `count` nodes on a square grid 2 units apart, of which the first
// `entities` are static bodies with a box in the entity group (one shape
// shared by all) and the others plain nodes.
Node3D* fill_scene(int count, int entities) {
  auto* world = new Node3D;
  tree()->get_root()->add_child(world);
  Ref<BoxShape3D> box = Ref<BoxShape3D>::make();
  const int side = int(std::ceil(std::sqrt(double(count))));
  for (int i = 0; i < count; ++i) {
    Node3D* node = nullptr;
    if (i < entities) {
      auto* body = new StaticBody3D;
      auto* shape = new CollisionShape3D;
      shape->set_shape(box);
      body->add_child(shape);
      body->add_to_group("korvex_entity");
      node = body;
    } else {
      node = new Node3D;
    }
    node->set_position(Vector3(float(i % side) * 2.0f, 0, float(i / side) * 2.0f));
    world->add_child(node);
  }
  return world;
}

Node3D* fill_world(size_t count) {
  auto* world = new Node3D;
  tree()->get_root()->add_child(world);
  for (size_t i = 0; i < count; ++i) {
    auto* body = new StaticBody3D;
    body->set_position(Vector3(float(i % 64) * 2.0f, 0, float(i / 64) * 2.0f));
    body->add_to_group("korvex_entity");
    world->add_child(body);
  }
  return world;
}

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, EntityRegistry) {
  {
    korvex_godot::engine_bench::NoFrameRest back_to_back;
    korvex_godot::engine_bench::print_physics_columns();
    struct Scene {
      const char* what;
      int entities;  // -1: every node
    };
    const Scene scenes[] = {{"registry _process, entities alone:", -1},
                            {"registry _process, 100 entities among nodes:", 100}};
    for (const Scene& scene : scenes) {
      for (int count : SIZES) {
        const int entities = scene.entities < 0 ? count : scene.entities;
        Node3D* world = fill_scene(count, entities);
        auto* registry = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
        world->add_child(registry);
        korvex_godot::engine_testing::frames(1);  // the entities are learnt and appear once
        Dictionary korvex = Dictionary(Dictionary(registry->call("get_stats"))["sources"])["korvex"];
        ASSERT_EQ(int64_t(korvex["entities"]), std::min(entities, 4096));
        ASSERT_EQ(int64_t(korvex["refused"]), std::max(entities - 4096, 0));
        korvex_godot::engine_bench::ProcessCallback process(registry, "KorvexEntityRegistry");
        ASSERT_TRUE(process);
        korvex_godot::engine_bench::PhysicsFrame physics;
        print_physics(with_count(scene.what, count).c_str(), physics.measure([&] { process(0.016); }));
        tree()->get_root()->remove_child(world);
        Object::free_object(world);
        korvex_godot::engine_testing::frames(1);
      }
    }
  }
  {
    korvex_godot::engine_bench::NoFrameRest back_to_back;
    struct Churn {
      int count;
      int churn;
    };
    const Churn churns[] = {{10000, 1000}, {50000, 1000}, {100000, 1000}, {50000, 250}};
    for (const Churn& c : churns) {
      ChurnedBodies bodies(c.count);
      auto* registry = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
      bodies.world()->add_child(registry);
      korvex_godot::engine_testing::frames(1);
      korvex_godot::engine_bench::ProcessCallback process(registry, "KorvexEntityRegistry");
      ASSERT_TRUE(process);
      korvex_godot::engine_bench::PhysicsFrame physics;
      const std::string what = "registry _process, churn of " + with_count("", c.churn).substr(1) + " among";
      print_physics(with_count(what.c_str(), c.count).c_str(),
                    physics.measure([&] { bodies.churn(c.churn); }, [&] { process(0.016); }, [] {}));
      Dictionary korvex = Dictionary(Dictionary(registry->call("get_stats"))["sources"])["korvex"];
      EXPECT_EQ(int64_t(korvex["entities"]), 4096);
      EXPECT_EQ(int64_t(korvex["entities"]) + int64_t(korvex["refused"]), c.count);
    }
    korvex_godot::engine_testing::frames(1);
  }
  for (uint64_t count : {64u, 512u, 4096u}) {
    auto* registry = new Node3D;
    tree()->get_root()->add_child(registry);
    korvex_godot::EntityOverlay overlay;
    (void)korvex_godot::build_overlay_nodes(registry, overlay);
    std::vector<ke::EntityReport> list;
    for (uint64_t i = 0; i < count; ++i) {
      ke::EntityReport r;
      r.id = i + 1;
      r.kind = "walker";
      r.name = "Walker";
      r.position = {float(i % 64), 0, float(i / 64)};
      r.rotation = {0, 0, 0, 1};
      r.bounds_min = {-0.5f, 0, -0.5f};
      r.bounds_max = {0.5f, 2, 0.5f};
      list.push_back(r);
    }
    ke::EntityStore store;
    store.apply_list("guest", list);
    (void)korvex_godot::redraw_entity_view(registry, store, overlay);  // the tags are made once
    Ref<ImmediateMesh> bare = Ref<ImmediateMesh>::make();
    auto [redraw, push] = korvex_testing::best_seconds_in_turns(
        ROUNDS, [&] { (void)korvex_godot::redraw_entity_view(registry, store, overlay); },
        [&] {
          bare->clear_surfaces();
          bare->surface_begin(Mesh::PRIMITIVE_LINES);
          for (size_t i = 0; i < count * 24; ++i) bare->surface_add_vertex(Vector3(float(i), 0, 0));
          bare->surface_end();
        });
    const std::string vertices = with_count("", int(count * 24)).substr(1) + " vertices pushed alone";
    print(with_count("redraw_entity_view, entities:", int(count)).c_str(), redraw, vertices.c_str(), push);
    tree()->get_root()->remove_child(registry);
    Object::free_object(registry);
  }
  {
    Node3D* world = fill_world(4096);
    auto* registry = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    world->add_child(registry);
    korvex_godot::engine_testing::frames(1);
    std::vector<ke::EntityReport> reports;
    korvex_godot::scan_scene_entities(world, registry, reports);
    ke::EntityStore store;
    store.apply_list("korvex", reports);
    auto [query, bare] = korvex_testing::best_seconds_in_turns(
        ROUNDS, [&] { g_sink = Array(registry->call("get_entities", String(""))).size(); },
        [&] {
          korvex_godot::EntityTexts texts;
          Array out;
          for (const auto& [id, entity] : store.entities())
            out.push_back(korvex_godot::entity_dictionary(entity, texts));
          g_sink = out.size();
        });
    EXPECT_EQ(Array(registry->call("get_entities", String(""))).size(), 4096);
    print("get_entities, 4,096 entities", query, "4,096 entity Dictionaries built bare", bare);
  }
}

}  // namespace
