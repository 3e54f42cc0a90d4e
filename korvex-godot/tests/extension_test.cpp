// Loads the built korvex_godot library through its entry exactly as the engine
// does, and checks the registration of the ten classes and their surfaces.
#include <gtest/gtest.h>

#include <string_view>
#include <set>
#include <string>

#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/output.hpp"
#include "support/loaded_library.hpp"
#include "support/process_census.hpp"

using namespace godot;

namespace {

constexpr uint32_t READY = 3218959716u, PROCESS = 373806689u, INPUT = 3754044979u;

using Korvex = korvex_godot::testing::LoadedLibrary;

}  // namespace

TEST(KorvexLoad, LoadingAndInitializingStartsNothing) {
  size_t threads = korvex_godot::testing::threads_running();
  size_t mappings = korvex_godot::testing::shared_objects_held();
  size_t objects = ObjectDB::object_count();
  GDExtension library;
  ASSERT_EQ(library.open(KORVEX_GODOT_LIBRARY, "korvex_godot_init").utf8(), "");
  EXPECT_TRUE(ClassDB::get_extension_class_list().empty());  // loading registers nothing
  library.initialize(true);
  EXPECT_EQ(ClassDB::get_extension_class_list().size(), 10u);
  EXPECT_EQ(korvex_godot::testing::threads_running(), threads);
  EXPECT_EQ(korvex_godot::testing::shared_objects_held(), mappings);
  EXPECT_EQ(ObjectDB::object_count(), objects);
  library.close();
  EXPECT_TRUE(ClassDB::get_extension_class_list().empty());
  EXPECT_TRUE(Output::get().lines(OutputEntry::ERROR).empty());
}

TEST_F(Korvex, RegistersTheTenClassesCoreLevelFirst) {
  EXPECT_EQ(library.initialization().minimum_initialization_level, GDEXTENSION_INITIALIZATION_SCENE);
  auto list = ClassDB::get_extension_class_list();
  ASSERT_EQ(list.size(), 10u);
  std::set<std::string> core, scene;
  for (size_t i = 0; i < 4; ++i) core.insert(list[i].utf8());
  for (size_t i = 4; i < 10; ++i) scene.insert(list[i].utf8());
  EXPECT_EQ(core, (std::set<std::string>{"KorvexSessions", "KorvexCore", "KorvexContent", "KorvexStudio"}));
  EXPECT_EQ(scene, (std::set<std::string>{"KorvexScheduler", "KorvexEntityRegistry", "KorvexGuestView", "KorvexLua",
                                          "KorvexBench", "KorvexCollisionHub"}));
  struct Case {
    const char* name;
    const char* parent;
    bool abstract;
  };
  const Case cases[] = {
      {"KorvexScheduler", "Node", false},    {"KorvexEntityRegistry", "Node3D", false},
      {"KorvexSessions", "Object", true},    {"KorvexGuestView", "Node3D", false},
      {"KorvexStudio", "RefCounted", false}, {"KorvexLua", "Node", false},
      {"KorvexCore", "Object", true},        {"KorvexContent", "Object", true},
      {"KorvexBench", "Node", false},        {"KorvexCollisionHub", "Node3D", false},
  };
  for (auto& c : cases) {
    ExtensionClass* e = ClassDB::get_extension_class(c.name);
    ASSERT_NE(e, nullptr) << c.name;
    EXPECT_EQ(e->parent.utf8(), c.parent) << c.name;
    EXPECT_EQ(bool(e->info.is_abstract), c.abstract) << c.name;
    EXPECT_TRUE(e->info.is_runtime && e->info.is_exposed && !e->info.is_virtual) << c.name;
  }
}

TEST_F(Korvex, AbstractClassesCannotBeCreatedAndTheOthersCan) {
  for (const char* name : {"KorvexSessions", "KorvexCore", "KorvexContent"}) {
    Output::get().clear();
    EXPECT_EQ(ClassDB::instantiate(name), nullptr) << name;
    EXPECT_EQ(errors().size(), 1u) << name;
  }
  for (const char* name : {"KorvexScheduler", "KorvexEntityRegistry", "KorvexGuestView", "KorvexLua", "KorvexBench",
                           "KorvexCollisionHub"}) {
    Object* object = ClassDB::instantiate(name);
    ASSERT_NE(object, nullptr) << name;
    EXPECT_EQ(object->get_class().utf8(), name);
    auto* node = Object_cast<Node>(object);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_FALSE(node->is_inside_tree());
    Object::free_object(object);
  }
  size_t objects = ObjectDB::object_count();
  {
    Ref<RefCounted> studio(Object_cast<RefCounted>(ClassDB::instantiate("KorvexStudio")));
    ASSERT_TRUE(studio.is_valid());
    EXPECT_EQ(ObjectDB::object_count(), objects + 1);
  }
  EXPECT_EQ(ObjectDB::object_count(), objects);  // freed with its last reference
}

TEST_F(Korvex, VirtualLookupsAnswerOnlyTheClassTable) {
  const std::map<std::string, std::set<std::string>> table = {
      {"KorvexScheduler", {"_ready", "_process", "_exit_tree"}},
      {"KorvexEntityRegistry", {"_ready", "_input", "_process"}},
      {"KorvexSessions", {}},
      {"KorvexGuestView", {"_ready", "_process", "_exit_tree", "_unhandled_input"}},
      {"KorvexStudio", {}},
      {"KorvexLua", {"_ready", "_process", "_unhandled_key_input"}},
      {"KorvexCore", {}},
      {"KorvexContent", {}},
      {"KorvexBench", {"_ready", "_process", "_exit_tree"}},
      {"KorvexCollisionHub", {"_ready", "_input", "_process", "_exit_tree"}},
  };
  const std::pair<const char*, uint32_t> virtuals[] = {
      {"_ready", READY},
      {"_exit_tree", READY},
      {"_process", PROCESS},
      {"_input", INPUT},
      {"_unhandled_input", INPUT},
      {"_unhandled_key_input", INPUT},
      {"_physics_process", PROCESS},
      {"_enter_tree", READY},
      {"_shortcut_input", INPUT},
  };
  for (auto& [klass, answered] : table) {
    ExtensionClass* e = ClassDB::get_extension_class(klass.c_str());
    ASSERT_NE(e, nullptr);
    for (auto& [name, hash] : virtuals) {
      auto lookup = [&, name = name](uint32_t h) {
        return e->info.get_virtual_func(e->info.class_userdata, name, h) != nullptr;
      };
      EXPECT_EQ(lookup(hash), answered.count(name) == 1) << klass << " " << name;
      EXPECT_FALSE(lookup(hash + 1)) << klass << " " << name << " with another hash";
    }
  }
}

TEST_F(Korvex, CoreHelloAndVersion) {
  const char* greeting = "Korvex core v0.1.0 (C++) is alive";
  EXPECT_EQ(String(ClassDB::class_call_static("KorvexCore", "hello", {})).utf8(), greeting);
  EXPECT_EQ(String(ClassDB::class_call_static("KorvexCore", "hello", {})).utf8(), greeting);
  EXPECT_EQ(prints(), (std::vector<std::string>(2, std::string("[korvex] ") + greeting)));
  Output::get().clear();
  EXPECT_EQ(String(ClassDB::class_call_static("KorvexCore", "version", {})).utf8(), "0.1.0");
  EXPECT_TRUE(Output::get().entries().empty());
  const MethodInfo* hello = ClassDB::get_extension_class("KorvexCore")->find_method("hello");
  EXPECT_EQ(hello->flags, uint32_t(GDEXTENSION_METHOD_FLAG_NORMAL | GDEXTENSION_METHOD_FLAG_STATIC));
}

TEST_F(Korvex, CoreProcessOperationsReportOneErrorLineOnFailure) {
  // No process has this id (above the system's limit).
  const int64_t absent = 0x7FFFFFF0;
  for (const char* word : {"suspend", "resume"}) {
    Output::get().clear();
    std::string method = std::string(word) + "_process";
    EXPECT_FALSE(bool(ClassDB::class_call_static("KorvexCore", StringName(method), {absent})));
    auto lines = errors();
    ASSERT_EQ(lines.size(), 1u) << word;
    EXPECT_EQ(lines[0].rfind(std::string("[korvex] ") + word + " failed: ", 0), 0u) << lines[0];
  }
  Output::get().clear();
  GDExtensionCallError error{};
  ClassDB::class_call_static("KorvexCore", "suspend_process", {"12"}, &error);
  EXPECT_EQ(error.error, GDEXTENSION_CALL_ERROR_INVALID_ARGUMENT);
}

TEST_F(Korvex, NewInstancesHaveTheirDefaults) {
  struct Case {
    const char* klass;
    const char* property;
    Variant value;
  };
  const Case cases[] = {
      {"KorvexGuestView", "game_id", "fake.cube"},
      {"KorvexGuestView", "depth_scale", 1.0},
      {"KorvexGuestView", "collision_source", ""},
      {"KorvexGuestView", "collision_consumer", ""},
      {"KorvexGuestView", "collision_filter", Dictionary()},
      {"KorvexGuestView", "collision_wait_for", ""},
      {"KorvexGuestView", "entities_source", ""},
      {"KorvexGuestView", "possess", false},
      {"KorvexGuestView", "screen", false},
      {"KorvexGuestView", "screen_input", false},
      {"KorvexGuestView", "anticheat", Dictionary()},
      {"KorvexGuestView", "settings", Dictionary()},
      {"KorvexBench", "title", ""},
      {"KorvexBench", "interval_s", 1.0},
      {"KorvexScheduler", "ram_override_gb", -1.0},
      {"KorvexLua", "addons_dir", "res://addons_dev"},
      {"KorvexLua", "only_addons", PackedStringArray()},
      {"KorvexLua", "limit_addons", false},
      {"KorvexLua", "entity_registry", Variant(static_cast<Object*>(nullptr))},
  };
  for (auto& c : cases) {
    Object* object = ClassDB::instantiate(c.klass);
    EXPECT_EQ(object->get(c.property), c.value) << c.klass << "." << c.property;
    Object::free_object(object);
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(Korvex, GuestViewMethodTable) {
  struct Param {
    const char* name;
    Variant::Type type;
  };
  struct Row {
    const char* name;
    std::vector<Param> params;
    Variant::Type result;
    bool has_result;
    bool is_const;
  };
  using V = Variant;
  const Row rows[] = {
      {"get_status", {}, V::STRING, true, true},
      {"get_link_state", {}, V::STRING, true, true},
      {"request_spawn", {{"kind", V::STRING}, {"at", V::TRANSFORM3D}}, V::INT, true, false},
      {"request_action",
       {{"entity", V::INT}, {"action", V::STRING}, {"args", V::PACKED_FLOAT32_ARRAY}},
       V::INT,
       true,
       false},
      {"get_request_result", {{"id", V::INT}}, V::INT, true, true},
      {"record_to", {{"path", V::STRING}}, V::STRING, true, false},
      {"stop_recording", {}, V::INT, true, false},
      {"query", {{"text", V::STRING}}, V::INT, true, false},
      {"get_query_reply", {{"id", V::INT}}, V::DICTIONARY, true, false},
      {"place_at", {{"at", V::TRANSFORM3D}}, V::NIL, false, false},
      {"is_possessing", {}, V::BOOL, true, true},
      {"set_look", {{"yaw", V::FLOAT}, {"pitch", V::FLOAT}}, V::NIL, false, false},
      {"get_look", {}, V::VECTOR2, true, true},
      {"get_screen_texture", {}, V::OBJECT, true, true},
      {"send_key", {{"scancode", V::INT}, {"pressed", V::BOOL}}, V::NIL, false, false},
      {"send_mouse_button", {{"button", V::INT}, {"pressed", V::BOOL}}, V::NIL, false, false},
      {"get_view", {}, V::DICTIONARY, true, true},
      {"get_mesh_list", {}, V::ARRAY, true, true},
      {"get_mesh_stats", {}, V::DICTIONARY, true, true},
      {"sleep_game", {}, V::BOOL, true, false},
      {"wake_game", {}, V::BOOL, true, false},
      {"is_asleep", {}, V::BOOL, true, true},
      {"set_sound", {{"volume", V::FLOAT}, {"pan", V::FLOAT}}, V::NIL, false, false},
      {"get_sound", {}, V::DICTIONARY, true, true},
      {"set_stage",
       {{"frame_cap", V::FLOAT}, {"resolution_scale", V::FLOAT}, {"low_priority", V::BOOL}, {"eco", V::BOOL}},
       V::BOOL,
       true,
       false},
      {"get_guest_pid", {}, V::INT, true, true},
      {"get_guest_pose", {}, V::TRANSFORM3D, true, true},
      {"get_stats", {}, V::DICTIONARY, true, true},
      {"get_depth_image", {}, V::OBJECT, true, true},
      {"on_frame_post_draw", {}, V::NIL, false, false},
  };
  ExtensionClass* view = ClassDB::get_extension_class("KorvexGuestView");
  // Twelve getters and setters first, then the thirty methods in order.
  ASSERT_EQ(view->methods.size(), 24u + 30u);
  EXPECT_EQ(view->methods[0].name.utf8(), "get_game_id");
  EXPECT_EQ(view->methods[1].name.utf8(), "set_game_id");
  EXPECT_EQ(view->methods[1].arguments.at(0).name.utf8(), "game_id");
  EXPECT_EQ(view->methods[3].arguments_metadata.at(0), GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT);
  for (size_t i = 0; i < 30; ++i) {
    const Row& row = rows[i];
    const MethodInfo& m = view->methods[24 + i];
    EXPECT_EQ(m.name.utf8(), row.name);
    EXPECT_EQ(bool(m.flags & GDEXTENSION_METHOD_FLAG_CONST), row.is_const) << row.name;
    EXPECT_EQ(m.has_return, row.has_result) << row.name;
    if (row.has_result) {
      EXPECT_EQ(m.return_info.type, row.result) << row.name;
    }
    ASSERT_EQ(m.arguments.size(), row.params.size()) << row.name;
    for (size_t p = 0; p < row.params.size(); ++p) {
      EXPECT_EQ(m.arguments[p].name.utf8(), row.params[p].name) << row.name;
      EXPECT_EQ(m.arguments[p].type, row.params[p].type) << row.name;
      int meta = m.arguments_metadata[p];
      if (row.params[p].type == V::INT) {
        EXPECT_EQ(meta, GDEXTENSION_METHOD_ARGUMENT_METADATA_INT_IS_INT64);
      }
      if (row.params[p].type == V::FLOAT) {
        EXPECT_EQ(meta, GDEXTENSION_METHOD_ARGUMENT_METADATA_REAL_IS_FLOAT);
      }
    }
  }
  EXPECT_EQ(view->find_method("get_screen_texture")->return_info.class_name.utf8(), "Texture2D");
  EXPECT_EQ(view->find_method("get_depth_image")->return_info.class_name.utf8(), "Image");
  ASSERT_EQ(view->properties.size(), 12u);
  for (auto& p : view->properties) EXPECT_EQ(p.info.usage, 6u) << p.info.name.utf8();
  ASSERT_EQ(view->signals.size(), 1u);
  EXPECT_EQ(view->signals[0].name.utf8(), "status_changed");
  EXPECT_EQ(view->signals[0].arguments.at(0).name.utf8(), "status");
}

TEST_F(Korvex, GuestViewWithoutChannel) {
  Object* view = ClassDB::instantiate("KorvexGuestView");
  EXPECT_EQ(String(view->call("get_link_state")).utf8(), "error");
  EXPECT_EQ(String(view->call("get_status")).utf8(), "");
  EXPECT_EQ(int64_t(view->call("get_guest_pid")), 0);
  EXPECT_EQ(Transform3D(view->call("get_guest_pose")), Transform3D());
  EXPECT_EQ(int64_t(view->call("request_spawn", "crate", Transform3D())), 0);
  EXPECT_EQ(int64_t(view->call("request_action", 1, "open", PackedFloat32Array())), 0);
  EXPECT_EQ(int64_t(view->call("query", "who")), 0);
  EXPECT_EQ(int64_t(view->call("get_request_result", 1)), -1);
  EXPECT_TRUE(Dictionary(view->call("get_query_reply", 1)).is_empty());
  EXPECT_EQ(int64_t(view->call("stop_recording")), -1);
  EXPECT_FALSE(bool(view->call("sleep_game")));
  EXPECT_FALSE(bool(view->call("wake_game")));
  EXPECT_FALSE(bool(view->call("set_stage", 30, 0.5, true, true)));
  EXPECT_TRUE(Dictionary(view->call("get_view")).is_empty());
  EXPECT_EQ(Array(view->call("get_mesh_list")).size(), 0);
  EXPECT_EQ(view->call("get_screen_texture").get_type(), Variant::OBJECT);
  EXPECT_EQ(static_cast<Object*>(view->call("get_depth_image")), nullptr);

  Dictionary stats = view->call("get_stats");
  std::vector<std::string> keys;
  for (auto& [k, v] : stats.entries()) keys.push_back(String(k).utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"frames_shown",
                                            "shown_frame_id",
                                            "camera_id",
                                            "shown_camera_id",
                                            "pose_id",
                                            "guest_fps",
                                            "camera_lag_frames",
                                            "gpu_fence",
                                            "buffers_held",
                                            "collision_chunks_in",
                                            "collision_chunks_out",
                                            "collision_chunks_ignored",
                                            "entity_lists_in",
                                            "entity_lists_ignored",
                                            "bulk_messages_in",
                                            "bulk_dropped",
                                            "cpu_layer_frames",
                                            "raw_inputs_sent",
                                            "game_stopped",
                                            "custom",
                                            "host_frame",
                                            "gpu_done_frame"}));
  EXPECT_EQ(int64_t(stats.get("pose_id", -1)), 0);
  EXPECT_EQ(int64_t(stats.get("gpu_done_frame", -1)), 0);
  EXPECT_EQ(double(stats.get("camera_lag_frames", -1)), 0.0);
  Dictionary mesh_stats = view->call("get_mesh_stats");
  EXPECT_EQ(mesh_stats.size(), 6);
  EXPECT_TRUE(errors().empty());
  Object::free_object(view);
}

TEST_F(Korvex, GuestViewSoundLookAndSettings) {
  Object* view = ClassDB::instantiate("KorvexGuestView");
  view->call("set_sound", 2.0, -3.0);
  Dictionary sound = view->call("get_sound");
  std::vector<std::string> keys;
  for (auto& [k, v] : sound.entries()) keys.push_back(String(k).utf8());
  EXPECT_EQ(keys, (std::vector<std::string>{"volume", "left", "right", "muted", "sessions"}));
  EXPECT_EQ(double(sound["volume"]), 1.0);
  EXPECT_EQ(double(sound["left"]), 1.0);
  EXPECT_EQ(double(sound["right"]), 0.0);
  EXPECT_FALSE(bool(sound["muted"]));
  EXPECT_EQ(int64_t(sound["sessions"]), 0);

  view->call("set_look", 4.0, 3.0);
  Vector2 look = view->call("get_look");
  EXPECT_FLOAT_EQ(look.x, 4.0f);
  EXPECT_FLOAT_EQ(look.y, 1.5690511f);
  view->call("place_at", Transform3D(Basis(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0)), Vector3(1, 2, 3)));
  look = view->call("get_look");
  EXPECT_NEAR(look.x, 1.5707963f, 1e-6);
  EXPECT_EQ(look.y, 0.0f);

  // The settings dictionary is shared with the script that reads it.
  Dictionary settings = view->get("settings");
  settings["mode"] = "a";
  EXPECT_TRUE(Dictionary(view->call("get_settings")).has("mode"));

  // No setter emits status_changed.
  int emitted = 0;
  view->connect("status_changed", Callable::from_function(
                                      [&](const std::vector<Variant>&) {
                                        ++emitted;
                                        return Variant();
                                      },
                                      1));
  view->set("game_id", "other.game");
  view->set("possess", true);
  view->set("depth_scale", 2);
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(String(view->get("game_id")).utf8(), "other.game");
  EXPECT_EQ(double(view->get("depth_scale")), 2.0);
  EXPECT_TRUE(errors().empty());
  Object::free_object(view);
}

TEST_F(Korvex, InTheEditorAViewStaysInert) {
  set_editor_hint(true);
  {
    SceneTree tree;
    auto* view = static_cast<Node*>(ClassDB::instantiate("KorvexGuestView"));
    tree.get_root()->add_child(view);
    tree.process_frame(0.016);
    EXPECT_EQ(String(view->call("get_status")).utf8(), "");
    EXPECT_EQ(String(view->call("get_link_state")).utf8(), "error");
    EXPECT_EQ(view->get_child_count(), 0);
  }
  set_editor_hint(false);
  EXPECT_TRUE(Output::get().entries().empty());
}

TEST_F(Korvex, SchedulerAndBenchDoNothingOnReady) {
  SceneTree tree;
  for (const char* name : {"KorvexScheduler", "KorvexBench"}) {
    auto* node = static_cast<Node*>(ClassDB::instantiate(name));
    tree.get_root()->add_child(node);
    EXPECT_EQ(node->get_child_count(), 0) << name;
  }
  tree.process_frame(0.016);
  EXPECT_TRUE(Output::get().entries().empty());
}
