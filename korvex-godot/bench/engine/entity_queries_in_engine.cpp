// The entity registry's answers inside the engine, beside the same answers
// built by a script: get_entities("") and get_entities_near with a radius that
// takes every entity, through the engine's call as a script makes it, over a
// store of 256, 1,024 and 4,096 entities of a game (four kinds, every other
// entity named). The reference is a GDScript function that builds the same
// entity Dictionaries (the same keys, values and order) from rows it already
// holds, one Array of the entity's fields each, in the answer's order, and
// pushes them into a new Array; each pair is measured in the same run (best of
// runs taken in turns) and checked to be equal first. Run by engine_bench
// through the library of the extension's cases.
// Aim: each answer within 1.2 times the script's.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_figures.hpp"
#include "entity_registry.hpp"
#include "godot/engine.hpp"
#include "godot/resource.hpp"
#include "in_engine.hpp"
#include "korvex/testing/timing.hpp"

using namespace godot;
namespace ke = korvex_core::entity;
using korvex_godot::engine_bench::print;

namespace {

constexpr int ROUNDS = 15;
volatile int64_t g_sink = 0;

// The script's builder: the entity Dictionary of each row, as a script of a
// game would write it.
constexpr const char* BUILDER_SOURCE = R"(extends RefCounted

var rows: Array = []

func build() -> Array:
	var out := []
	for r: Array in rows:
		var name: String = r[4]
		out.push_back({"id": r[0], "source": r[1], "source_id": r[2], "kind": r[3], "name": name,
				"display_name": name if not name.is_empty() else r[3], "position": r[5], "rotation": r[6],
				"bounds_min": r[7], "bounds_max": r[8], "health": r[9], "max_health": r[10], "team": r[11]})
	return out
)";

std::vector<ke::EntityReport> game_list(size_t count) {
  static const char* const KINDS[] = {"walker", "crate", "door", "pickup"};
  std::vector<ke::EntityReport> list;
  for (size_t i = 0; i < count; ++i) {
    ke::EntityReport r;
    r.id = 1000 + i;
    r.kind = KINDS[i % 4];
    if (i % 2 == 0) r.name = "Walker " + std::to_string(i);
    r.position = {float(i % 64) * 1.5f, float(i % 7), float(i / 64) * 1.5f};
    r.rotation = {0, 0.38268343f, 0, 0.9238795f};
    r.bounds_min = {-0.5f, 0, -0.5f};
    r.bounds_max = {0.5f, 1.8f, 0.5f};
    r.health = float(i % 100);
    r.max_health = 100;
    r.team = uint32_t(i % 3);
    list.push_back(r);
  }
  return list;
}

// One entity's fields in the order the script's builder reads them.
Array row_of(const ke::StoredEntity& e) {
  Array row;
  row.push_back(int64_t(e.id));
  row.push_back(String(e.source));
  row.push_back(int64_t(e.source_id));
  row.push_back(String(e.kind));
  row.push_back(String(e.name));
  row.push_back(Vector3(e.position.x, e.position.y, e.position.z));
  row.push_back(Quaternion(e.rotation.x, e.rotation.y, e.rotation.z, e.rotation.w));
  row.push_back(Vector3(e.bounds_min.x, e.bounds_min.y, e.bounds_min.z));
  row.push_back(Vector3(e.bounds_max.x, e.bounds_max.y, e.bounds_max.z));
  row.push_back(double(e.health));
  row.push_back(double(e.max_health));
  row.push_back(int64_t(e.team));
  return row;
}

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, EntityQueries) {
  Ref<Resource> script = korvex_godot::engine_testing::instantiate_counted<Resource>("GDScript");
  ASSERT_TRUE(script.is_valid());
  script->set("source_code", String(BUILDER_SOURCE));
  ASSERT_EQ(int64_t(script->call("reload")), 0);
  const Variant builder = script->call("new");
  auto* script_builder = static_cast<Object*>(builder);
  ASSERT_NE(script_builder, nullptr);

  const Vector3 center(48, 0, 24);
  const double radius = 1e6;
  struct Size {
    size_t count;
    const char* words;
  };
  for (const Size& size : {Size{256, "256"}, Size{1024, "1,024"}, Size{4096, "4,096"}}) {
    const size_t count = size.count;
    auto* node = Object_cast<Node3D>(korvex_godot::engine_testing::instantiate("KorvexEntityRegistry"));
    auto* registry = dynamic_cast<korvex_godot::KorvexEntityRegistry*>(
        static_cast<ExtensionInstance*>(node->_get_extension_instance()));
    ASSERT_NE(registry, nullptr);
    registry->apply_entity_list("game", game_list(count));
    const ke::EntityStore& store = registry->store();
    ASSERT_EQ(store.entities().size(), count);

    Array all_rows, near_rows;
    for (const auto& [id, entity] : store.entities()) all_rows.push_back(row_of(entity));
    for (const ke::StoredEntity* entity :
         store.near(korvex_godot::to_core(center), float(radius), korvex_core::SourceFilter::except({})))
      near_rows.push_back(row_of(*entity));

    script_builder->set("rows", all_rows);
    EXPECT_TRUE(Array(node->call("get_entities", String(""))) == Array(script_builder->call("build")));
    auto [all, all_script] = korvex_testing::best_seconds_in_turns(
        ROUNDS, [&] { g_sink = Array(node->call("get_entities", String(""))).size(); },
        [&] { g_sink = Array(script_builder->call("build")).size(); });

    script_builder->set("rows", near_rows);
    EXPECT_TRUE(Array(node->call("get_entities_near", center, radius)) == Array(script_builder->call("build")));
    auto [near, near_script] = korvex_testing::best_seconds_in_turns(
        ROUNDS, [&] { g_sink = Array(node->call("get_entities_near", center, radius)).size(); },
        [&] { g_sink = Array(script_builder->call("build")).size(); });

    const std::string n = size.words;
    print(("get_entities(\"\"), " + n + " entities").c_str(), all, "the same Dictionaries built in GDScript",
          all_script);
    print(("get_entities_near, all " + n + " within the radius").c_str(), near,
          "the same Dictionaries built in GDScript", near_script);
    Object::free_object(node);
  }
}

}  // namespace
