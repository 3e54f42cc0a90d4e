// Speed of the entity registry, each figure beside a reference measured in
// the same run (best of runs taken in turns):
//   - the registry's _process with 2,000 unchanged scene entities (scan,
//     apply, nothing emitted), through the loaded library (reference:
//     EntityStore::apply_list of the same 2,000 reports alone);
//   - redraw_entity_view with 4,096 entities (reference: pushing the same
//     98,304 vertices into an immediate mesh alone);
//   - get_entities of 4,096 through the engine call (reference: building the
//     4,096 entity Dictionaries bare).
// Aim: a frame without changes under 1 ms and within 2 times apply_list.
#include <cstdio>
#include <memory>
#include <vector>

#include "entity_view.hpp"
#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/scene3d.hpp"
#include "korvex/testing/timing.hpp"
#include "scene_entities.hpp"

using namespace godot;
namespace ke = korvex_core::entity;

namespace {

constexpr int ROUNDS = 15;
volatile int64_t g_sink = 0;

// A world of `count` rigid bodies on a grid, with a registry beside them.
Node3D* fill_world(SceneTree& tree, size_t count) {
  auto* world = new Node3D;
  tree.get_root()->add_child(world);
  for (size_t i = 0; i < count; ++i) {
    auto* body = new RigidBody3D;
    body->set_position(Vector3(float(i % 64) * 2.0f, 0, float(i / 64) * 2.0f));
    world->add_child(body);
  }
  return world;
}

void print(const char* what, double ours, const char* reference, double bare) {
  std::printf("%-48s %9.3f ms   %-44s %9.3f ms   ratio %.2f\n", what, ours * 1e3, reference, bare * 1e3, ours / bare);
}

}  // namespace

int main() {
  GDExtension library;
  if (!library.open(KORVEX_GODOT_LIBRARY, "korvex_godot_init").is_empty()) {
    std::fprintf(stderr, "can't load %s\n", KORVEX_GODOT_LIBRARY);
    return 1;
  }
  library.initialize();

  {
    // 1. A frame without changes.
    SceneTree tree;
    Node3D* world = fill_world(tree, 2000);
    auto* registry = static_cast<Node3D*>(ClassDB::instantiate("KorvexEntityRegistry"));
    world->add_child(registry);
    tree.process_frame(0.016);  // the entities appear once
    auto process = ClassDB::get_extension_class("KorvexEntityRegistry")->get_virtual("_process");
    double delta = 0.016;
    const void* args[] = {&delta};
    std::vector<ke::EntityReport> reports;
    korvex_godot::scan_scene_entities(world, registry, reports);
    ke::EntityStore store;
    store.apply_list("korvex", reports);
    auto [frame, apply] = korvex_testing::best_seconds_in_turns(
        ROUNDS, [&] { process(registry->_get_extension_instance(), args, nullptr); },
        [&] { g_sink = int64_t(store.apply_list("korvex", reports).appeared.size()); });
    print("_process, 2,000 unchanged scene entities", frame, "apply_list of the 2,000 reports", apply);
  }

  {
    // 2. The overlay's redraw.
    SceneTree tree;
    auto* registry = new Node3D;
    tree.get_root()->add_child(registry);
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
    // 3. get_entities of 4,096.
    SceneTree tree;
    Node3D* world = fill_world(tree, 4096);
    auto* registry = static_cast<Node3D*>(ClassDB::instantiate("KorvexEntityRegistry"));
    world->add_child(registry);
    tree.process_frame(0.016);
    std::vector<ke::EntityReport> reports;
    korvex_godot::scan_scene_entities(world, registry, reports);
    ke::EntityStore store;
    store.apply_list("korvex", reports);
    auto [query, bare] = korvex_testing::best_seconds_in_turns(
        ROUNDS, [&] { g_sink = Array(registry->call("get_entities", String(""))).size(); },
        [&] {
          Array out;
          for (const auto& [id, entity] : store.entities()) out.push_back(korvex_godot::entity_dictionary(entity));
          g_sink = out.size();
        });
    print("get_entities, 4,096 entities", query, "4,096 entity Dictionaries built bare", bare);
  }
  library.close();
  return 0;
}
