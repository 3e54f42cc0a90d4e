// What the classes do with what a script hands them, through the engine as
// a script calls them:
//  - every method and property that takes a Dictionary or an Array keeps
//    nothing of it: the engine's own memory monitor stands where it stood
//    after 100,000 calls of each (2,000 of those that read folders); the
//    table is held to the classes' methods as the engine lists them, so a
//    new one can't be left out.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"

using namespace godot;
using korvex_godot::engine_testing::call_static;
using korvex_godot::engine_testing::InEngine;
using korvex_godot::engine_testing::instantiate;

namespace {

const char* const CLASSES[] = {
    "KorvexCore",           "KorvexGuestView",    "KorvexSessions", "KorvexScheduler", "KorvexContent",
    "KorvexEntityRegistry", "KorvexCollisionHub", "KorvexStudio",   "KorvexBench",     "KorvexLua"};

// Calls made of each method, and what the engine's memory may grow by over
// them: a few bytes a call, where a call that kept its container kept 64 to
// 128. The engine's monitor stands still to the byte over calls that keep
// nothing, so the methods that read folders on each call (the static ones)
// are called fewer times, which keeps the table within the engine run's
// time limit under the sanitizers.
constexpr int64_t CALLS = 100000;
constexpr int64_t CALLS_READING_FOLDERS = 2000;
constexpr int64_t GROWTH_PER_CALL_LIMIT = 4;

int64_t engine_memory() { return int64_t(OS::get_singleton()->get_static_memory_usage()); }

Array array_of(const std::vector<Variant>& values) {
  Array out;
  for (const Variant& v : values) out.push_back(v);
  return out;
}

class HandedValues : public InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    // The user data folder and the home are the test's own; the folders
    // named below don't exist, so each call fails fast where it reads them.
    std::filesystem::create_directories(root / "appdata");
    std::filesystem::create_directories(root / "home");
  }

  String path(const char* name) const { return String((root / name).string()); }
  // The content folders of KorvexContent, with no hub to ask.
  Dictionary dirs() const {
    Dictionary d;
    d["hubs"] = PackedStringArray();
    d["record"] = path("missing/installed.toml");
    d["routers_dir"] = path("missing/routers");
    return d;
  }

  const std::filesystem::path root = korvex_testing::scratch_folder("handed values");
  korvex_testing::ScopedVariable local{"LOCALAPPDATA", (root / "appdata").string()};
  korvex_testing::ScopedVariable home{"HOME", (root / "home").string()};
  korvex_testing::ScopedVariable xdg{"XDG_DATA_HOME", std::nullopt};
};

// The methods of the ten classes that take a Dictionary or an Array, as the
// engine lists them: "Class.method".
std::set<std::string> methods_taking_containers() {
  std::set<std::string> found;
  for (const char* klass : CLASSES) {
    const Array methods = ClassDB::get_singleton()->class_get_method_list(klass, true);
    for (int64_t i = 0; i < methods.size(); ++i) {
      Dictionary m = methods[i];
      const Array args = m["args"];
      for (int64_t a = 0; a < args.size(); ++a) {
        const int64_t type = Dictionary(args[a])["type"];
        if (type == int64_t(Variant::DICTIONARY) || type == int64_t(Variant::ARRAY)) {
          found.insert(std::string(klass) + "." + String(m["name"]).utf8());
          break;
        }
      }
    }
  }
  return found;
}

TEST_F(HandedValues, EveryMethodAndPropertyThatTakesAContainerKeepsNothingOfIt) {
  // The same containers each call, as a script that sets a filter every frame.
  Dictionary filter;
  filter["only"] = korvex_godot::engine_testing::packed<PackedStringArray>({"mill.world"});
  Dictionary settings;
  settings["speed"] = "2";
  Dictionary anticheat;
  anticheat["name"] = "Guard";
  Dictionary rule;
  rule["class"] = "Wolf_C";
  Dictionary none_launch;
  none_launch["kind"] = "none";
  const Dictionary draft, empty;
  const Array nothing, games;
  const PackedStringArray no_texts;

  Object* view = instantiate("KorvexGuestView");
  Object* lua = instantiate("KorvexLua");
  Ref<RefCounted> studio = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexStudio");
  ASSERT_TRUE(view && lua && studio.is_valid());

  struct Row {
    std::string what;  // "Class.method", or "Class.property =" for a property set
    std::function<void()> call;
    int64_t calls = CALLS;
  };
  auto on = [](Object* object, const char* method, std::vector<Variant> args) {
    return [object, method, args = array_of(args)] { object->callv(StringName(method), args); };
  };
  auto set = [](Object* object, const char* property, Variant value) {
    return [object, property, value] { object->set(StringName(property), value); };
  };
  auto statically = [](const char* klass, const char* method, std::vector<Variant> args) {
    return [klass, method, args] { call_static(klass, method, args); };
  };
  const std::vector<Row> rows = {
      {"KorvexGuestView.set_collision_filter", on(view, "set_collision_filter", {filter})},
      {"KorvexGuestView.collision_filter =", set(view, "collision_filter", filter)},
      {"KorvexGuestView.set_settings", on(view, "set_settings", {settings})},
      {"KorvexGuestView.settings =", set(view, "settings", settings)},
      {"KorvexGuestView.set_anticheat", on(view, "set_anticheat", {anticheat})},
      {"KorvexGuestView.anticheat =", set(view, "anticheat", anticheat)},
      {"KorvexLua.set_blocks", on(lua, "set_blocks", {nothing})},
      {"KorvexLua.set_sources", on(lua, "set_sources", {nothing})},
      {"KorvexStudio.add_entity", on(studio.ptr(), "add_entity", {rule})},
      {"KorvexSessions.start_game", statically("KorvexSessions", "start_game", {none_launch}), CALLS_READING_FOLDERS},
      {"KorvexSessions.plan_draft",
       statically("KorvexSessions", "plan_draft", {draft, path("missing/routers"), path("missing/tools")}),
       CALLS_READING_FOLDERS},
      {"KorvexSessions.save_draft", statically("KorvexSessions", "save_draft", {draft, path("draft.toml")}),
       CALLS_READING_FOLDERS},
      {"KorvexSessions.stack",
       statically("KorvexSessions", "stack",
                  {nothing, path("missing/routers"), path("missing/addons"), path("stacked.toml")}),
       CALLS_READING_FOLDERS},
      {"KorvexSessions.device_sources",
       statically("KorvexSessions", "device_sources", {nothing, path("missing/devices")}), CALLS_READING_FOLDERS},
      {"KorvexSessions.save_devices",
       statically("KorvexSessions", "save_devices", {path("missing/scenario.toml"), nothing}), CALLS_READING_FOLDERS},
      {"KorvexContent.community_routers", statically("KorvexContent", "community_routers", {dirs(), games}),
       CALLS_READING_FOLDERS},
      {"KorvexContent.install",
       statically("KorvexContent", "install",
                  {path("missing/a.korvex"), no_texts, no_texts, dirs(), path("missing/tools")}),
       CALLS_READING_FOLDERS},
      {"KorvexContent.list_installed", statically("KorvexContent", "list_installed", {dirs()}), CALLS_READING_FOLDERS},
      {"KorvexContent.list_packages",
       statically("KorvexContent", "list_packages", {no_texts, no_texts, dirs(), path("missing/tools")}),
       CALLS_READING_FOLDERS},
      {"KorvexContent.pin", statically("KorvexContent", "pin", {"nope", true, dirs()}), CALLS_READING_FOLDERS},
      {"KorvexContent.rollback", statically("KorvexContent", "rollback", {"nope", dirs()}), CALLS_READING_FOLDERS},
      {"KorvexContent.save_scenario",
       statically("KorvexContent", "save_scenario",
                  {path("missing/scenario.toml"), path("shared.korvex"), dirs(), "", ""}),
       CALLS_READING_FOLDERS},
      {"KorvexContent.save_settings", statically("KorvexContent", "save_settings", {empty}), CALLS_READING_FOLDERS},
      {"KorvexContent.uninstall", statically("KorvexContent", "uninstall", {"nope", dirs()}), CALLS_READING_FOLDERS},
  };

  // Every method the engine lists with a Dictionary or Array argument is a row.
  std::set<std::string> covered;
  for (const Row& row : rows)
    if (!row.what.ends_with(" =")) covered.insert(row.what);
  EXPECT_EQ(covered, methods_taking_containers());

  for (const Row& row : rows) {
    // Whatever a first call makes once (constant keys, loaded tables) is made.
    for (int i = 0; i < 3; ++i) row.call();
    const int64_t before = engine_memory();
    for (int64_t i = 0; i < row.calls; ++i) row.call();
    const int64_t after = engine_memory();
    std::cout << "[ memory   ] " << row.what << ": " << before << " -> " << after << " bytes over " << row.calls
              << " calls" << std::endl;
    EXPECT_LT(after - before, row.calls * GROWTH_PER_CALL_LIMIT) << row.what << ": " << before << " -> " << after;
  }
  Object::free_object(view);
  Object::free_object(lua);
}

}  // namespace
