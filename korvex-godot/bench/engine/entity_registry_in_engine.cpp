// The entity registry's costs inside the engine, each beside a reference
// measured in the same run (best of runs taken in turns), run by
// engine_bench through the library of the extension's cases:
//   - the registry's frame work with 2,000 unchanged scene entities (the scan
//     of the engine's tree and the store's apply; reference: apply_list of
//     the same 2,000 reports alone);
//   - redraw_entity_view with 4,096 entities into the engine's ImmediateMesh
//     (reference: pushing the same 98,304 vertices into one alone);
//   - get_entities of 4,096 through the engine's call (reference: building
//     the 4,096 entity Dictionaries bare).
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "engine_figures.hpp"
#include "entity_view.hpp"
#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"
#include "scene_entities.hpp"

using namespace godot;
namespace ke = korvex_core::entity;
using korvex_godot::engine_bench::print;
using korvex_godot::engine_testing::tree;

namespace {

constexpr int ROUNDS = 15;
volatile int64_t g_sink = 0;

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
    Node3D* world = fill_world(2000);
    auto* registry = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    world->add_child(registry);
    korvex_godot::engine_testing::frames(1);  // the entities appear once
    std::vector<ke::EntityReport> reports;
    korvex_godot::scan_scene_entities(world, registry, reports);
    ASSERT_EQ(reports.size(), 2000u);
    ke::EntityStore store;
    store.apply_list("korvex", reports);
    auto [frame, apply] = korvex_testing::best_seconds_in_turns(
        ROUNDS,
        [&] {
          std::vector<ke::EntityReport> scanned;
          korvex_godot::scan_scene_entities(world, registry, scanned);
          g_sink = int64_t(store.apply_list("korvex", scanned).appeared.size());
        },
        [&] { g_sink = int64_t(store.apply_list("korvex", reports).appeared.size()); });
    print("scan and apply, 2,000 unchanged scene entities", frame, "apply_list of the 2,000 reports", apply);
    tree()->get_root()->remove_child(world);
    Object::free_object(world);
  }
  {
    auto* registry = new Node3D;
    tree()->get_root()->add_child(registry);
    korvex_godot::EntityOverlay overlay;
    korvex_godot::build_overlay_nodes(registry, overlay);
    std::vector<ke::EntityReport> list;
    for (uint64_t i = 0; i < 4096; ++i) {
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
    korvex_godot::redraw_entity_view(registry, store, overlay);  // the tags are made once
    Ref<ImmediateMesh> bare = Ref<ImmediateMesh>::make();
    auto [redraw, push] = korvex_testing::best_seconds_in_turns(
        ROUNDS, [&] { korvex_godot::redraw_entity_view(registry, store, overlay); },
        [&] {
          bare->clear_surfaces();
          bare->surface_begin(Mesh::PRIMITIVE_LINES);
          for (size_t i = 0; i < 4096 * 24; ++i) bare->surface_add_vertex(Vector3(float(i), 0, 0));
          bare->surface_end();
        });
    print("redraw_entity_view, 4,096 entities", redraw, "98,304 vertices pushed alone", push);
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
