// The engine surfaces of the registry, the bench, the collision hub, the
// studio and the content class inside the engine: a table of dynamic calls
// each class refuses (count, conversion, null object, conflicting hold), and
// the bodies that live at the surface. Their method, property and signal
// tables as the engine describes them are checked by the engine test
// (tests/engine/described_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/node.hpp"
#include "in_engine.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/testing/scratch.hpp"

using namespace godot;
using korvex_godot::engine_testing::call_static;
using korvex_godot::engine_testing::InEngine;
using korvex_godot::engine_testing::instantiate;
using korvex_godot::engine_testing::tree;

namespace {

using V = Variant;
using Surfaces = InEngine;

// One refused dynamic call: the binding's one report (which error, at which
// argument), and that nothing came back. The engine is handed a call without
// a result, never a call error, so that it reports nothing a second time.
struct Refusal {
  const char* method;
  std::vector<Variant> args;
  const char* report;  // after "<class>::<method>: "
  int hold;            // 0: free, 1: held shared by another call, 2: held exclusively
};

void expect_refusals(Object* object, const char* klass, const std::vector<Refusal>& table) {
  auto* instance = object ? static_cast<ExtensionInstance*>(object->_get_extension_instance()) : nullptr;
  ASSERT_TRUE(!object || instance) << klass;
  for (const Refusal& r : table) {
    korvex_godot::engine_testing::clear_output();
    if (instance) {
      instance->hold().shared = r.hold == 1 ? 1 : 0;
      instance->hold().exclusive = r.hold == 2;
    }
    GDExtensionCallError error{GDEXTENSION_CALL_OK, 0, 0};
    Variant result;
    if (object) {
      Array args;
      for (const Variant& a : r.args) args.push_back(a);
      result = object->callv(r.method, args);
    } else {
      result = call_static(klass, r.method, r.args, &error);
    }
    if (instance) instance->hold() = InstanceHold{};
    EXPECT_EQ(error.error, GDEXTENSION_CALL_OK) << klass << "." << r.method;
    // A wrong count of arguments answers nothing; any other refusal answers
    // with the method's failure: its error sentence, or its type's empty value.
    const std::string said = std::string(klass) + "::" + r.method + ": " + r.report;
    if (std::string_view(r.report).starts_with("expected ")) {
      EXPECT_EQ(result.get_type(), V::NIL) << klass << "." << r.method;
    } else if (result.get_type() == V::STRING) {
      // A method whose answer is an error text answers with the sentence;
      // another answers with the empty text.
      const std::string answer = String(result).utf8();
      EXPECT_TRUE(answer.empty() || answer == said) << klass << "." << r.method << ": " << answer;
    } else {
      bool empty = false;
      switch (result.get_type()) {
        case V::BOOL: empty = !bool(result); break;
        case V::INT: empty = int64_t(result) == 0; break;
        case V::FLOAT: empty = double(result) == 0.0; break;
        case V::ARRAY: empty = Array(result).size() == 0; break;
        case V::DICTIONARY: {
          // The content changes answer {"ok": false, "lines": [why]}.
          const Dictionary answer(result);
          empty = answer.size() == 0 || (answer.has(String("ok")) && !bool(answer.get(String("ok"), Variant())));
          break;
        }
        case V::OBJECT: empty = static_cast<Object*>(result) == nullptr; break;
        default: empty = result.get_type() == V::NIL; break;
      }
      EXPECT_TRUE(empty) << klass << "." << r.method << " answered a value of type " << int(result.get_type());
    }
    EXPECT_EQ(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::ERROR),
              std::vector<std::string>{std::string(klass) + "::" + r.method + ": " + r.report})
        << klass << "." << r.method;
  }
}

constexpr const char* IN_USE = "refused: the instance is already in use";

TEST_F(Surfaces, RefusedDynamicCallsPerClass) {
  Object* registry = instantiate("KorvexEntityRegistry");
  expect_refusals(
      registry, "KorvexEntityRegistry",
      {
          {"is_debug_visible", {true}, "expected 0 arguments, got 1", 0},
          {"get_entities_near", {Vector3()}, "expected 2 arguments, got 1", 0},
          {"get_entities_near", {Vector3(), String("5")}, "argument 2 (radius) must be float, not String", 0},
          {"get_entity", {String("1")}, "argument 1 (id) must be int, not String", 0},
          {"get_entities", {int64_t(3)}, "argument 1 (source) must be String, not int", 0},
          {"set_debug_visible", {String("true")}, "argument 1 (on) must be bool, not String", 0},
          {"get_stats", {}, IN_USE, 2},
          {"set_debug_visible", {true}, IN_USE, 1},
      });
  EXPECT_FALSE(bool(registry->call("is_debug_visible")));  // no refused call changed it
  Object::free_object(registry);

  Object* bench = instantiate("KorvexBench");
  expect_refusals(bench, "KorvexBench",
                  {
                      {"is_running", {1}, "expected 0 arguments, got 1", 0},
                      {"get_spread", {String("korvex")}, "expected 2 arguments, got 1", 0},
                      {"set_interval_s", {String("2")}, "argument 1 (interval_s) must be float, not String", 0},
                      {"watch",
                       {String("g"), Variant(static_cast<Object*>(nullptr))},
                       "argument 2 (node) must be a non-null Node",
                       0},
                      {"watch", {String("g"), Dictionary()}, "argument 2 (node) must be Node, not Dictionary", 0},
                      {"set_title", {String("t")}, IN_USE, 1},
                      {"get_title", {}, IN_USE, 2},
                  });
  EXPECT_EQ(double(bench->get("interval_s")), 1.0);
  EXPECT_EQ(String(bench->get("title")).utf8(), "");
  Object::free_object(bench);

  Object* hub = instantiate("KorvexCollisionHub");
  expect_refusals(hub, "KorvexCollisionHub",
                  {
                      {"get_stats", {1}, "expected 0 arguments, got 1", 0},
                      {"set_debug_visible", {}, "expected 1 arguments, got 0", 0},
                      {"set_debug_visible", {String("yes")}, "argument 1 (on) must be bool, not String", 0},
                      {"set_debug_visible", {true}, IN_USE, 1},
                      {"is_debug_visible", {}, IN_USE, 2},
                  });
  EXPECT_FALSE(bool(hub->call("is_debug_visible")));
  Object::free_object(hub);

  Ref<RefCounted> studio = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexStudio");
  expect_refusals(studio.ptr(), "KorvexStudio",
                  {
                      {"open", {}, "expected 1 arguments, got 0", 0},
                      {"set_world", {String("map")}, "expected 2 arguments, got 1", 0},
                      {"add_entity", {Array()}, "argument 1 (rule) must be Dictionary, not Array", 0},
                      {"open", {String("x")}, IN_USE, 1},
                      {"is_dirty", {}, IN_USE, 2},
                  });

  expect_refusals(
      nullptr, "KorvexContent",
      {
          {"extension", {1}, "expected 0 arguments, got 1", 0},
          {"pin", {String("id"), true}, "expected 3 arguments, got 2", 0},
          {"install",
           {String("p"), PackedStringArray(), PackedStringArray(), Dictionary()},
           "expected 5 arguments, got 4",
           0},
          {"uninstall", {String("id"), Array()}, "argument 2 (dirs) must be Dictionary, not Array", 0},
          {"refresh_feed", {Dictionary()}, "argument 1 (hubs) must be PackedStringArray, not Dictionary", 0},
      });
}

// The engine's input callback handed no event: one report, nothing changed.
TEST_F(Surfaces, InputCallbacksRefuseANullEvent) {
  constexpr uint32_t INPUT = 3754044979u;
  for (const char* klass : {"KorvexEntityRegistry", "KorvexCollisionHub"}) {
    korvex_godot::engine_testing::clear_output();
    Object* object = instantiate(klass);
    const ClassRecord* record = nullptr;
    for (const ClassRecord& r : *korvex_godot::class_list())
      if (std::string(r.name) == klass) record = &r;
    ASSERT_NE(record, nullptr) << klass;
    GDExtensionClassCallVirtual handler = virtual_lookup(*record, StringName("_input"), INPUT);
    ASSERT_NE(handler, nullptr) << klass;
    GDExtensionObjectPtr none = nullptr;
    const GDExtensionConstTypePtr args[] = {&none};
    handler(object->_get_extension_instance(), args, nullptr);
    EXPECT_EQ(errors().size(), 1u) << klass;
    EXPECT_FALSE(bool(object->call("is_debug_visible"))) << klass;
    Object::free_object(object);
  }
}

TEST_F(Surfaces, BenchStoresWhatItIsGiven) {
  Object* bench = instantiate("KorvexBench");
  EXPECT_FALSE(bool(bench->call("is_running")));
  EXPECT_EQ(String(bench->call("get_title")).utf8(), "");
  EXPECT_EQ(double(bench->call("get_interval_s")), 1.0);
  for (double value : {0.0, -3.5, 2.0, 1e300}) {
    bench->call("set_interval_s", value);
    EXPECT_EQ(double(bench->call("get_interval_s")), value);
  }
  bench->call("set_interval_s", std::nan(""));
  EXPECT_TRUE(std::isnan(double(bench->call("get_interval_s"))));
  bench->call("set_interval_s", 2);  // an integer converts
  EXPECT_EQ(double(bench->call("get_interval_s")), 2.0);
  bench->call("set_title", StringName("run one"));
  EXPECT_EQ(String(bench->call("get_title")).utf8(), "run one");
  bench->call("set_title", String(""));
  EXPECT_EQ(String(bench->call("get_title")).utf8(), "");
  // Until the sampler exists nothing is recorded: stop answers empty.
  EXPECT_EQ(String(bench->call("stop", String(""))).utf8(), "");
  EXPECT_FALSE(bool(bench->call("is_running")));
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  Object::free_object(bench);
}

// Run by an engine started with the whole switch after its own arguments
// ("--collision-view"): a hub shows its view from the start, F7 hides it, a
// repeat of the key changes nothing, and the flag takes an integer.
using HubWholeSwitch = InEngine;

TEST_F(HubWholeSwitch, ShowsTheViewUntilF7) {
  constexpr int64_t F7 = 4194338;
  bool given = false;
  for (const String& arg : OS::get_singleton()->get_cmdline_user_args()) given |= arg.utf8() == "--collision-view";
  ASSERT_TRUE(given) << "started without the switch";
  auto* world = new Node3D;
  tree()->get_root()->add_child(world);
  auto* hub = Object_cast<Node>(instantiate("KorvexCollisionHub"));
  world->add_child(hub);
  EXPECT_TRUE(bool(hub->call("is_debug_visible")));
  Ref<InputEventKey> f7 = Ref<InputEventKey>::make();
  f7->set_physical_keycode(Key(F7));
  f7->set_pressed(true);
  tree()->get_root()->push_input(Ref<InputEvent>(f7.ptr()));
  EXPECT_FALSE(bool(hub->call("is_debug_visible")));
  f7->set_echo(true);
  tree()->get_root()->push_input(Ref<InputEvent>(f7.ptr()));
  EXPECT_FALSE(bool(hub->call("is_debug_visible")));
  hub->call("set_debug_visible", 1);  // an integer converts
  EXPECT_TRUE(bool(hub->call("is_debug_visible")));
  // Leaving the tree and freeing it leaves nothing behind to report.
  world->remove_child(hub);
  Object::free_object(hub);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

TEST_F(Surfaces, StudioIsDirtyComparesTheRenderedText) {
  const std::filesystem::path dir = korvex_testing::scratch_folder("studio_dirty");
  const std::filesystem::path path = dir / "router.toml";
  {
    std::ofstream out(path, std::ios::binary);
    out << "[router]\nid = \"demo\"\nname = \"Demo\"\n\n[[block]]\nid = \"demo.world\"\nkind = \"world\"\n"
           "\n[block.bind]\nmap = \"Level01\"\n";
  }
  Ref<RefCounted> studio = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexStudio");
  EXPECT_FALSE(bool(studio->call("is_dirty")));
  EXPECT_EQ(String(studio->call("save", String(""))).utf8(), "no router is open");
  EXPECT_EQ(String(studio->call("set_world", String("map"), Variant())).utf8(), "no router is open");
  ASSERT_EQ(String(studio->call("open", String(path.string()))).utf8(), "");
  EXPECT_FALSE(bool(studio->call("is_dirty")));
  EXPECT_EQ(String(studio->call("get_path")).utf8(), path.string());
  ASSERT_EQ(String(studio->call("set_world", String("map"), String("Level02"))).utf8(), "");
  EXPECT_TRUE(bool(studio->call("is_dirty")));
  // Changed back: the text is the saved one again.
  ASSERT_EQ(String(studio->call("set_world", String("map"), String("Level01"))).utf8(), "");
  EXPECT_FALSE(bool(studio->call("is_dirty")));
  ASSERT_EQ(String(studio->call("set_world", String("map"), String("Level03"))).utf8(), "");
  // A save that fails leaves it dirty; one that succeeds cleans it.
  EXPECT_NE(String(studio->call("save", String((dir / "no" / "such" / "router.toml").string()))).utf8(), "");
  EXPECT_TRUE(bool(studio->call("is_dirty")));
  EXPECT_EQ(String(studio->call("save", String(""))).utf8(), "");
  EXPECT_FALSE(bool(studio->call("is_dirty")));
  EXPECT_EQ(String(studio->call("text")).utf8().find("Level03") != std::string::npos, true);
}

TEST_F(Surfaces, ContentExtensionAndFeedRefresh) {
  for (int i = 0; i < 2; ++i) EXPECT_EQ(String(call_static("KorvexContent", "extension", {})).utf8(), "korvex");
  GDExtensionCallError error{};
  Variant nothing = call_static("KorvexContent", "refresh_feed", {PackedStringArray()}, &error);
  EXPECT_EQ(error.error, GDEXTENSION_CALL_OK);
  EXPECT_EQ(nothing.get_type(), V::NIL);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
}

}  // namespace
