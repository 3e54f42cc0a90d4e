// The engine surfaces of the registry, the bench, the collision hub, the
// studio and the content class through the loaded library: each class's
// registered methods (order, parameter names and types, result, const and
// static), properties and signals; a table of dynamic calls each class
// refuses (count, conversion, null object, conflicting hold); and the bodies
// that live at the surface.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/output.hpp"
#include "korvex/testing/scratch.hpp"
#include "support/loaded_library.hpp"

using namespace godot;

namespace {

using V = Variant;

struct Param {
  const char* name;
  Variant::Type type;
};
struct Row {
  const char* name;
  std::vector<Param> params;
  Variant::Type result;  // NIL: no result
  bool is_const;
  bool is_static;
};

class Surfaces : public korvex_godot::testing::LoadedLibrary {
 protected:
  static void expect_table(const char* klass, const std::vector<Row>& rows) {
    ExtensionClass* c = ClassDB::get_extension_class(klass);
    ASSERT_NE(c, nullptr) << klass;
    ASSERT_EQ(c->methods.size(), rows.size()) << klass;
    for (size_t i = 0; i < rows.size(); ++i) {
      const Row& row = rows[i];
      const MethodInfo& m = c->methods[i];
      EXPECT_EQ(m.name.utf8(), row.name) << klass;
      EXPECT_EQ(bool(m.flags & GDEXTENSION_METHOD_FLAG_CONST), row.is_const) << klass << "." << row.name;
      EXPECT_EQ(bool(m.flags & GDEXTENSION_METHOD_FLAG_STATIC), row.is_static) << klass << "." << row.name;
      EXPECT_FALSE(m.flags & GDEXTENSION_METHOD_FLAG_VARARG) << klass << "." << row.name;
      EXPECT_EQ(m.has_return, row.result != V::NIL) << klass << "." << row.name;
      if (m.has_return) {
        EXPECT_EQ(m.return_info.type, row.result) << klass << "." << row.name;
      }
      ASSERT_EQ(m.arguments.size(), row.params.size()) << klass << "." << row.name;
      for (size_t p = 0; p < row.params.size(); ++p) {
        EXPECT_EQ(m.arguments[p].name.utf8(), row.params[p].name) << klass << "." << row.name;
        EXPECT_EQ(m.arguments[p].type, row.params[p].type) << klass << "." << row.name;
        if (row.params[p].type == V::INT) {
          EXPECT_EQ(m.arguments_metadata[p], GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64) << row.name;
        }
      }
    }
  }
};

TEST_F(Surfaces, RegistryTable) {
  expect_table("KorvexEntityRegistry",
               {
                   {"set_debug_visible", {{"on", V::BOOL}}, V::NIL, false, false},
                   {"is_debug_visible", {}, V::BOOL, true, false},
                   {"get_stats", {}, V::DICTIONARY, true, false},
                   {"get_entities", {{"source", V::STRING}}, V::ARRAY, true, false},
                   {"get_entities_near", {{"center", V::VECTOR3}, {"radius", V::FLOAT}}, V::ARRAY, true, false},
                   {"get_entity", {{"id", V::INT}}, V::DICTIONARY, true, false},
               });
  ExtensionClass* c = ClassDB::get_extension_class("KorvexEntityRegistry");
  EXPECT_EQ(c->find_method("get_entities_near")->arguments_metadata[1],
            GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT);
  EXPECT_TRUE(c->properties.empty());
  ASSERT_EQ(c->signals.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(c->signals[i].name.utf8(), i == 0 ? "entity_appeared" : "entity_gone");
    ASSERT_EQ(c->signals[i].arguments.size(), 2u);
    EXPECT_EQ(c->signals[i].arguments[0].name.utf8(), "id");
    EXPECT_EQ(c->signals[i].arguments[0].type, V::INT);
    EXPECT_EQ(c->signals[i].arguments[1].name.utf8(), "source");
    EXPECT_EQ(c->signals[i].arguments[1].type, V::STRING);
  }
}

TEST_F(Surfaces, BenchTable) {
  expect_table("KorvexBench",
               {
                   {"watch", {{"name", V::STRING}, {"node", V::OBJECT}}, V::BOOL, false, false},
                   {"start", {}, V::NIL, false, false},
                   {"is_running", {}, V::BOOL, true, false},
                   {"stop", {{"out_dir", V::STRING}}, V::STRING, false, false},
                   {"get_summary", {}, V::STRING, true, false},
                   {"get_frame_stats", {}, V::DICTIONARY, true, false},
                   {"get_spread", {{"subject", V::STRING}, {"metric", V::STRING}}, V::DICTIONARY, true, false},
                   {"wake_test", {{"name", V::STRING}, {"sleep_s", V::FLOAT}}, V::BOOL, false, false},
                   {"get_title", {}, V::STRING, true, false},
                   {"set_title", {{"title", V::STRING}}, V::NIL, false, false},
                   {"get_interval_s", {}, V::FLOAT, true, false},
                   {"set_interval_s", {{"interval_s", V::FLOAT}}, V::NIL, false, false},
               });
  ExtensionClass* c = ClassDB::get_extension_class("KorvexBench");
  EXPECT_EQ(c->find_method("watch")->arguments[1].class_name.utf8(), "Node");
  EXPECT_EQ(c->find_method("wake_test")->arguments_metadata[1], GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE);
  EXPECT_EQ(c->find_method("get_interval_s")->return_metadata, GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_DOUBLE);
  ASSERT_EQ(c->properties.size(), 2u);
  EXPECT_EQ(c->properties[0].info.name.utf8(), "title");
  EXPECT_EQ(c->properties[0].info.type, V::STRING);
  EXPECT_EQ(c->properties[0].getter.utf8(), "get_title");
  EXPECT_EQ(c->properties[0].setter.utf8(), "set_title");
  EXPECT_EQ(c->properties[1].info.name.utf8(), "interval_s");
  EXPECT_EQ(c->properties[1].info.type, V::FLOAT);
  for (auto& p : c->properties) {
    EXPECT_EQ(p.info.usage, 6u);
    EXPECT_EQ(p.info.hint, 0u);
  }
  ASSERT_EQ(c->signals.size(), 1u);
  EXPECT_EQ(c->signals[0].name.utf8(), "wake_measured");
  ASSERT_EQ(c->signals[0].arguments.size(), 2u);
  EXPECT_EQ(c->signals[0].arguments[0].name.utf8(), "game");
  EXPECT_EQ(c->signals[0].arguments[0].type, V::STRING);
  EXPECT_EQ(c->signals[0].arguments[1].name.utf8(), "seconds");
  EXPECT_EQ(c->signals[0].arguments[1].type, V::FLOAT);
}

TEST_F(Surfaces, CollisionHubTable) {
  expect_table("KorvexCollisionHub", {
                                         {"set_debug_visible", {{"on", V::BOOL}}, V::NIL, false, false},
                                         {"is_debug_visible", {}, V::BOOL, true, false},
                                         {"get_stats", {}, V::DICTIONARY, true, false},
                                     });
  ExtensionClass* c = ClassDB::get_extension_class("KorvexCollisionHub");
  EXPECT_TRUE(c->properties.empty());
  EXPECT_TRUE(c->signals.empty());
}

TEST_F(Surfaces, StudioTable) {
  expect_table("KorvexStudio",
               {
                   {"router_file", {{"routers_dir", V::STRING}, {"id", V::STRING}}, V::STRING, false, true},
                   {"open", {{"path", V::STRING}}, V::STRING, false, false},
                   {"save", {{"path", V::STRING}}, V::STRING, false, false},
                   {"get_path", {}, V::STRING, true, false},
                   {"text", {}, V::STRING, true, false},
                   {"is_dirty", {}, V::BOOL, true, false},
                   {"problems", {}, V::PACKED_STRING_ARRAY, true, false},
                   {"world_bind", {}, V::DICTIONARY, true, false},
                   {"set_world", {{"field", V::STRING}, {"value", V::NIL}}, V::STRING, false, false},
                   {"entities", {}, V::ARRAY, true, false},
                   {"add_entity", {{"rule", V::DICTIONARY}}, V::STRING, false, false},
                   {"remove_entity", {{"class", V::STRING}}, V::BOOL, false, false},
               });
  ExtensionClass* c = ClassDB::get_extension_class("KorvexStudio");
  EXPECT_TRUE(c->properties.empty());
  EXPECT_TRUE(c->signals.empty());
}

TEST_F(Surfaces, ContentTable) {
  const Param dirs{"dirs", V::DICTIONARY};
  expect_table(
      "KorvexContent",
      {
          {"list_packages",
           {{"folders", V::PACKED_STRING_ARRAY}, {"files", V::PACKED_STRING_ARRAY}, dirs, {"tools_dir", V::STRING}},
           V::ARRAY,
           false,
           true},
          {"install",
           {{"path", V::STRING},
            {"folders", V::PACKED_STRING_ARRAY},
            {"files", V::PACKED_STRING_ARRAY},
            dirs,
            {"tools_dir", V::STRING}},
           V::DICTIONARY,
           false,
           true},
          {"uninstall", {{"id", V::STRING}, dirs}, V::DICTIONARY, false, true},
          {"rollback", {{"id", V::STRING}, dirs}, V::DICTIONARY, false, true},
          {"pin", {{"id", V::STRING}, {"pinned", V::BOOL}, dirs}, V::STRING, false, true},
          {"community_routers", {dirs, {"games", V::ARRAY}}, V::DICTIONARY, false, true},
          {"list_installed", {dirs}, V::ARRAY, false, true},
          {"save_scenario",
           {{"scenario", V::STRING}, {"out", V::STRING}, dirs, {"author", V::STRING}, {"thumbnail", V::STRING}},
           V::STRING,
           false,
           true},
          {"extension", {}, V::STRING, false, true},
          {"crash_notice", {}, V::STRING, false, true},
          {"settings", {}, V::DICTIONARY, false, true},
          {"save_settings", {{"d", V::DICTIONARY}}, V::STRING, false, true},
          {"refresh_feed", {{"hubs", V::PACKED_STRING_ARRAY}}, V::NIL, false, true},
      });
  EXPECT_EQ(ClassDB::instantiate("KorvexContent"), nullptr);  // no instances
}

// One refused dynamic call: which error, at which argument, and that nothing
// came back.
struct Refusal {
  const char* method;
  std::vector<Variant> args;
  GDExtensionCallErrorType error;
  int32_t argument;  // for a failed conversion or a null object
  int hold;          // 0: free, 1: held shared by another call, 2: held exclusively
};

void expect_refusals(Object* object, const char* klass, const std::vector<Refusal>& table) {
  auto* instance = object ? static_cast<ExtensionInstance*>(object->_get_extension_instance()) : nullptr;
  for (const Refusal& r : table) {
    Output::get().clear();
    if (instance) {
      instance->hold().shared = r.hold == 1 ? 1 : 0;
      instance->hold().exclusive = r.hold == 2;
    }
    GDExtensionCallError error{};
    Variant result =
        object ? object->callv(r.method, r.args, &error) : ClassDB::class_call_static(klass, r.method, r.args, &error);
    if (instance) instance->hold() = InstanceHold{};
    EXPECT_EQ(error.error, r.error) << klass << "." << r.method;
    if (r.error == GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT) {
      EXPECT_EQ(error.argument, r.argument) << r.method;
    }
    EXPECT_EQ(result.get_type(), V::NIL) << klass << "." << r.method;
    EXPECT_EQ(Output::get().lines(OutputEntry::ERROR).size(), 1u) << klass << "." << r.method;
  }
}

constexpr auto COUNT_LOW = GDEXTENSION_CALL_ERROR_TOO_FEW_ARGUMENTS;
constexpr auto COUNT_HIGH = GDEXTENSION_CALL_ERROR_TOO_MANY_ARGUMENTS;
constexpr auto CONVERSION = GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT;
constexpr auto IN_USE = GDEXTENSION_CALL_ERROR_METHOD_FAILED;

TEST_F(Surfaces, RefusedDynamicCallsPerClass) {
  Object* registry = ClassDB::instantiate("KorvexEntityRegistry");
  expect_refusals(registry, "KorvexEntityRegistry",
                  {
                      {"is_debug_visible", {true}, COUNT_HIGH, 0, 0},
                      {"get_entities_near", {Vector3()}, COUNT_LOW, 0, 0},
                      {"get_entities_near", {Vector3(), String("5")}, CONVERSION, 1, 0},
                      {"get_entity", {String("1")}, CONVERSION, 0, 0},
                      {"get_entities", {int64_t(3)}, CONVERSION, 0, 0},
                      {"set_debug_visible", {String("true")}, CONVERSION, 0, 0},
                      {"get_stats", {}, IN_USE, 0, 2},
                      {"set_debug_visible", {true}, IN_USE, 0, 1},
                  });
  EXPECT_FALSE(bool(registry->call("is_debug_visible")));  // no refused call changed it
  Object::free_object(registry);

  Object* bench = ClassDB::instantiate("KorvexBench");
  expect_refusals(bench, "KorvexBench",
                  {
                      {"is_running", {1}, COUNT_HIGH, 0, 0},
                      {"get_spread", {String("korvex")}, COUNT_LOW, 0, 0},
                      {"set_interval_s", {String("2")}, CONVERSION, 0, 0},
                      {"watch", {String("g"), Variant(static_cast<Object*>(nullptr))}, CONVERSION, 1, 0},
                      {"watch", {String("g"), Dictionary()}, CONVERSION, 1, 0},
                      {"set_title", {String("t")}, IN_USE, 0, 1},
                      {"get_title", {}, IN_USE, 0, 2},
                  });
  EXPECT_EQ(double(bench->get("interval_s")), 1.0);
  EXPECT_EQ(String(bench->get("title")).utf8(), "");
  Object::free_object(bench);

  Object* hub = ClassDB::instantiate("KorvexCollisionHub");
  expect_refusals(hub, "KorvexCollisionHub",
                  {
                      {"get_stats", {1}, COUNT_HIGH, 0, 0},
                      {"set_debug_visible", {}, COUNT_LOW, 0, 0},
                      {"set_debug_visible", {String("yes")}, CONVERSION, 0, 0},
                      {"set_debug_visible", {true}, IN_USE, 0, 1},
                      {"is_debug_visible", {}, IN_USE, 0, 2},
                  });
  EXPECT_FALSE(bool(hub->call("is_debug_visible")));
  Object::free_object(hub);

  Ref<RefCounted> studio(Object_cast<RefCounted>(ClassDB::instantiate("KorvexStudio")));
  expect_refusals(studio.ptr(), "KorvexStudio",
                  {
                      {"open", {}, COUNT_LOW, 0, 0},
                      {"set_world", {String("map")}, COUNT_LOW, 0, 0},
                      {"add_entity", {Array()}, CONVERSION, 0, 0},
                      {"open", {String("x")}, IN_USE, 0, 1},
                      {"is_dirty", {}, IN_USE, 0, 2},
                  });

  expect_refusals(
      nullptr, "KorvexContent",
      {
          {"extension", {1}, COUNT_HIGH, 0, 0},
          {"pin", {String("id"), true}, COUNT_LOW, 0, 0},
          {"install", {String("p"), PackedStringArray(), PackedStringArray(), Dictionary()}, COUNT_LOW, 0, 0},
          {"uninstall", {String("id"), Array()}, CONVERSION, 1, 0},
          {"refresh_feed", {Dictionary()}, CONVERSION, 0, 0},
      });
}

TEST_F(Surfaces, InputCallbacksRefuseANullEvent) {
  for (const char* klass : {"KorvexEntityRegistry", "KorvexCollisionHub"}) {
    Output::get().clear();
    Object* object = ClassDB::instantiate(klass);
    auto handler = ClassDB::get_extension_class(klass)->get_virtual("_input");
    ASSERT_NE(handler, nullptr) << klass;
    Object* none = nullptr;
    const void* args[] = {&none};
    handler(object->_get_extension_instance(), args, nullptr);
    EXPECT_EQ(Output::get().lines(OutputEntry::ERROR).size(), 1u) << klass;
    EXPECT_FALSE(bool(object->call("is_debug_visible"))) << klass;
    Object::free_object(object);
  }
}

TEST_F(Surfaces, BenchStoresWhatItIsGiven) {
  Object* bench = ClassDB::instantiate("KorvexBench");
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
  EXPECT_TRUE(Output::get().lines(OutputEntry::ERROR).empty());
  Object::free_object(bench);
}

TEST_F(Surfaces, HubFlagSwitchKeyAndLeavingTheTree) {
  constexpr int64_t F7 = 4194338;
  {
    SceneTree tree;
    OS::get_singleton()->set_cmdline_user_args({"--collision-view"});
    auto* hub = static_cast<Node*>(ClassDB::instantiate("KorvexCollisionHub"));
    tree.get_root()->add_child(hub);
    OS::get_singleton()->set_cmdline_user_args({});
    EXPECT_TRUE(bool(hub->call("is_debug_visible")));
    Ref<InputEventKey> f7 = Ref<InputEventKey>::make();
    f7->set_physical_keycode(F7);
    f7->set_pressed(true);
    tree.push_input(Ref<InputEvent>(f7.ptr()));
    EXPECT_FALSE(bool(hub->call("is_debug_visible")));
    f7->set_echo(true);
    tree.push_input(Ref<InputEvent>(f7.ptr()));
    EXPECT_FALSE(bool(hub->call("is_debug_visible")));
    hub->call("set_debug_visible", 1);  // an integer converts
    EXPECT_TRUE(bool(hub->call("is_debug_visible")));
  }
  SceneTree tree;
  auto* hub = static_cast<Node*>(ClassDB::instantiate("KorvexCollisionHub"));
  tree.get_root()->add_child(hub);
  EXPECT_FALSE(bool(hub->call("is_debug_visible")));
  EXPECT_TRUE(Output::get().lines(OutputEntry::ERROR).empty());
}

TEST_F(Surfaces, StudioIsDirtyComparesTheRenderedText) {
  const std::filesystem::path dir = korvex_testing::scratch_folder("studio_dirty");
  const std::filesystem::path path = dir / "router.toml";
  {
    std::ofstream out(path, std::ios::binary);
    out << "[router]\nid = \"demo\"\nname = \"Demo\"\n\n[[block]]\nid = \"demo.world\"\nkind = \"world\"\n"
           "\n[block.bind]\nmap = \"Level01\"\n";
  }
  Ref<RefCounted> studio(Object_cast<RefCounted>(ClassDB::instantiate("KorvexStudio")));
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
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(String(ClassDB::class_call_static("KorvexContent", "extension", {})).utf8(), "korvex");
  GDExtensionCallError error{};
  Variant nothing = ClassDB::class_call_static("KorvexContent", "refresh_feed", {PackedStringArray()}, &error);
  EXPECT_EQ(error.error, GDEXTENSION_CALL_OK);
  EXPECT_EQ(nothing.get_type(), V::NIL);
  EXPECT_TRUE(Output::get().lines(OutputEntry::ERROR).empty());
}

}  // namespace
