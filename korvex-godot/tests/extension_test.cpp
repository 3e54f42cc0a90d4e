// The ten classes as the engine that loaded the library holds them: which
// exist, their parents and which the engine can make, the engine callbacks
// each answers, the core class's static methods, the defaults of new
// instances, a guest view without a channel, and the keys of the classes'
// answers, made once rather than for each answer. The classes' method,
// property and signal tables as the engine describes them are checked by
// the engine test (tests/engine/described_test.cpp), as is what loading the
// library starts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/scene3d.hpp"
#include "in_engine.hpp"
#include "korvex/base/system.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "support/process_census.hpp"

using namespace godot;
using korvex_godot::engine_testing::call_static;
using korvex_godot::engine_testing::function_callable;
using korvex_godot::engine_testing::InEngine;
using korvex_godot::engine_testing::instantiate;
using korvex_godot::engine_testing::tree;

namespace {

// The engine's hashes of the callbacks' signatures.
constexpr uint32_t READY = 3218959716u, PROCESS = 373806689u, INPUT = 3754044979u;

using Korvex = InEngine;

// Split by how a test can make them: these three give no instance, the six in NODES are made with
// instantiate and freed by hand. KorvexStudio is in neither list, since it is counted by reference
// and is made through a Ref.
const char* const ABSTRACT[] = {"KorvexSessions", "KorvexCore", "KorvexContent"};
const char* const NODES[] = {"KorvexScheduler", "KorvexEntityRegistry", "KorvexGuestView",
                             "KorvexLua",       "KorvexBench",          "KorvexCollisionHub"};

// Walks two answers of one call side by side: every key of every Dictionary
// in the second is the very engine String of the first, but for the keys of
// the Dictionaries held under "sources" and "custom", which name data (their
// values are walked all the same). Counts the keys compared.
void expect_keys_made_once(const Variant& first, const Variant& second, const std::string& where, bool named_by_data,
                           int& compared) {
  // A failed ASSERT returns from this call alone, so the walk goes on with the next key or element
  // of the caller.
  ASSERT_EQ(first.get_type(), second.get_type()) << where;
  if (first.get_type() == Variant::ARRAY) {
    const Array a = first, b = second;
    ASSERT_EQ(a.size(), b.size()) << where;
    // Elements start again with named_by_data false, so a Dictionary inside an Array has its keys
    // compared even when the Array itself is held under "custom".
    for (int64_t i = 0; i < a.size(); ++i)
      expect_keys_made_once(a[i], b[i], where + "[" + std::to_string(i) + "]", false, compared);
  } else if (first.get_type() == Variant::DICTIONARY) {
    // Entries are paired by position and not looked up by key, so both answers have to list their
    // keys in the same order.
    const auto a = Dictionary(first).entries(), b = Dictionary(second).entries();
    ASSERT_EQ(a.size(), b.size()) << where;
    for (size_t i = 0; i < a.size(); ++i) {
      const std::string key = String(a[i].first).utf8();
      EXPECT_EQ(a[i].first.get_type(), Variant::STRING) << where << "." << key;
      if (!named_by_data) {
        // Comparing the text would prove nothing here, as a key made anew for the second answer
        // has the same text. same_as asks for the identical String.
        EXPECT_TRUE(String(a[i].first).same_as(String(b[i].first)))
            << where << "." << key << " is made for each answer";
        // Lets the caller tell a real pass from an empty one: two empty answers agree in
        // everything and leave the count at 0.
        ++compared;
      }
      // The exemption reaches one level down and no further. In {"custom": {"a": {"b": 1}}} the
      // keys "custom" and "b" are compared and "a" is not, which adds 2 to the count.
      expect_keys_made_once(a[i].second, b[i].second, where + "." + key, key == "sources" || key == "custom", compared);
    }
  }
}

// Searches the library's own class list by exact name and gives nullptr for a name it doesn't
// hold, so callers check the result before using it.
const ClassRecord* record_of(const std::string& name) {
  for (const ClassRecord& record : *korvex_godot::class_list())
    if (name == record.name) return &record;
  return nullptr;
}

}  // namespace

// Asks the engine's ClassDB rather than the library's list, so a class counts as present once the
// engine has taken its registration.
TEST_F(Korvex, TheTenClassesWithTheirParents) {
  ClassDB* db = ClassDB::get_singleton();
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
  for (const Case& c : cases) {
    // Stops the test at an unknown class, because the questions below mean nothing for a name the
    // engine doesn't hold.
    ASSERT_TRUE(db->class_exists(c.name)) << c.name;
    EXPECT_EQ(String(db->get_parent_class(c.name)).utf8(), c.parent) << c.name;
    EXPECT_EQ(db->can_instantiate(c.name), !c.abstract) << c.name;
    EXPECT_TRUE(db->is_class_enabled(c.name)) << c.name;
    // API_EXTENSION marks a class as brought by an extension library, as opposed to one of the
    // engine's core or editor classes.
    EXPECT_EQ(db->class_get_api_type(c.name), ClassDB::API_EXTENSION) << c.name;
  }
}

// Goes through three kinds of class with three rules of ownership: abstract ones yield nullptr,
// nodes belong to the caller until freed, and the counted one goes with its last Ref.
TEST_F(Korvex, AbstractClassesCannotBeCreatedAndTheOthersCan) {
  for (const char* name : ABSTRACT) {
    // Cleared for each name, so that the one error line counted below belongs to this attempt and
    // not to the one before.
    korvex_godot::engine_testing::clear_output();
    EXPECT_EQ(instantiate(name), nullptr) << name;
    EXPECT_EQ(errors().size(), 1u) << name << ": " << ::testing::PrintToString(errors());
  }
  for (const char* name : NODES) {
    Object* object = instantiate(name);
    ASSERT_NE(object, nullptr) << name;
    EXPECT_EQ(object->get_class().utf8(), name);
    auto* node = Object_cast<Node>(object);
    ASSERT_NE(node, nullptr) << name;
    EXPECT_FALSE(node->is_inside_tree());
    // Nodes aren't counted by reference, and this one never entered the tree, so nothing else
    // would free it.
    Object::free_object(object);
  }
  // Declared outside the block because it outlives the object: an id is a plain number that can be
  // looked up after the object is gone, where a pointer could not be used.
  ObjectID id = 0;
  {
    Ref<RefCounted> studio = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexStudio");
    ASSERT_TRUE(studio.is_valid());
    id = studio->get_instance_id();
    // Shows that the id is found while the object lives. Without this, the null answer after the
    // block could also come from an id that was never known.
    EXPECT_NE(ObjectDB::get_instance(id), nullptr);
  }
  EXPECT_EQ(ObjectDB::get_instance(id), nullptr);  // freed with its last reference
}

// Each class answers the engine's lookups of exactly its own callbacks, and
// only with the engine's signature hash; in the tree the engine then turns on
// the processing of the callbacks answered.
TEST_F(Korvex, EngineCallbacksAnsweredAreTheClassTablesOnly) {
  // A class with an empty set is still tested: each of the nine lookups below has to give nullptr
  // for it. Whoever adds a callback to a class adds its name here too.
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
  // Callbacks with the same parameters share a hash, as _process and _physics_process do. The last
  // three names stand in no class's set, so they test that a callback nobody implements is turned
  // down by all ten.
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
    const ClassRecord* record = record_of(klass);
    ASSERT_NE(record, nullptr) << klass;
    for (auto& [name, hash] : virtuals) {
      // Checks both directions at once: a callback in the table must be found, and one outside it
      // must not be.
      EXPECT_EQ(virtual_lookup(*record, StringName(name), hash) != nullptr, answered.count(name) == 1)
          << klass << " " << name;
      // The right name with a hash one off must find nothing, so an engine whose signature for a
      // callback differs never gets a function that expects other arguments.
      EXPECT_EQ(virtual_lookup(*record, StringName(name), hash + 1), nullptr) << klass << " " << name << " other hash";
    }
  }
  // The processing the engine turns on for a node of each class once ready.
  for (const char* klass : NODES) {
    auto* node = Object_cast<Node>(instantiate(klass));
    ASSERT_NE(node, nullptr) << klass;
    // The root is already in the tree, so the node becomes ready within add_child and the flags
    // can be read at once, without running a frame.
    tree()->get_root()->add_child(node);
    const std::set<std::string>& own = table.at(klass);
    // For KorvexCollisionHub, whose set holds _process and _input, this flag and the input flag
    // must be on and the other four off.
    EXPECT_EQ(node->is_processing(), own.count("_process") == 1) << klass;
    EXPECT_FALSE(node->is_physics_processing()) << klass;
    EXPECT_EQ(node->is_processing_input(), own.count("_input") == 1) << klass;
    EXPECT_EQ(node->is_processing_unhandled_input(), own.count("_unhandled_input") == 1) << klass;
    EXPECT_EQ(node->is_processing_unhandled_key_input(), own.count("_unhandled_key_input") == 1) << klass;
    // Compared with plain false, like physics processing above, because no class in the table
    // answers this callback.
    EXPECT_FALSE(node->is_processing_shortcut_input()) << klass;
  }
}

// The greeting is both returned and printed, the printed line alone carrying the "[korvex] "
// prefix. Two calls must print two lines, so the text isn't limited to the first call.
TEST_F(Korvex, CoreHelloAndVersion) {
  const char* greeting = "Korvex core v0.1.0 (C++) is alive";
  EXPECT_EQ(String(call_static("KorvexCore", "hello", {})).utf8(), greeting);
  EXPECT_EQ(String(call_static("KorvexCore", "hello", {})).utf8(), greeting);
  EXPECT_EQ(prints(), (std::vector<std::string>(2, std::string("[korvex] ") + greeting)));
  // Drops the two greeting lines, so the empty output checked below is that of version alone.
  korvex_godot::engine_testing::clear_output();
  EXPECT_EQ(String(call_static("KorvexCore", "version", {})).utf8(), "0.1.0");
  EXPECT_TRUE(prints().empty());
  EXPECT_TRUE(errors().empty());
}

TEST_F(Korvex, CoreProcessOperationsReportOneErrorLineOnFailure) {
  // No process has this id (above the system's limit).
  const int64_t absent = 0x7FFFFFF0;
  for (const char* word : {"suspend", "resume"}) {
    korvex_godot::engine_testing::clear_output();
    std::string method = std::string(word) + "_process";
    EXPECT_FALSE(bool(call_static("KorvexCore", method.c_str(), {absent})));
    auto lines = errors();
    // Has to be an ASSERT, as the next line reads lines[0].
    ASSERT_EQ(lines.size(), 1u) << word;
    // rfind with position 0 tests for a prefix. What follows the prefix is the system's own text,
    // which isn't fixed here.
    EXPECT_EQ(lines[0].rfind(std::string("[korvex] ") + word + " failed: ", 0), 0u) << lines[0];
  }
  // An int that is no process id is named as given, as 0 is.
  for (const int64_t given : {int64_t(-5), int64_t(0), int64_t(UINT32_MAX) + 1}) {
    // The message must carry the number in full. UINT32_MAX + 1 is 4294967296, which cut to 32
    // bits would turn into 0, and -5 would turn into 4294967291; either would name an id the
    // caller never gave, or even a real process.
    const std::string names_none = korvex_base::system::error_text(
        "process id " + std::to_string(given) + " names no process", korvex_platform::INVALID_PARAMETER);
    for (const char* word : {"suspend", "resume"}) {
      korvex_godot::engine_testing::clear_output();
      EXPECT_FALSE(bool(call_static("KorvexCore", (std::string(word) + "_process").c_str(), {given})));
      EXPECT_EQ(errors(), std::vector<std::string>{"[korvex] " + std::string(word) + " failed: " + names_none})
          << word << " " << given;
    }
  }
  // A text for the id: refused by the binding's one report, and the failure.
  korvex_godot::engine_testing::clear_output();
  // Filled by the call itself, apart from the printed lines, so the test can see which of the two
  // ways a refusal takes.
  GDExtensionCallError error{};
  const Variant refused = call_static("KorvexCore", "suspend_process", {"12"}, &error);
  EXPECT_EQ(refused.get_type(), Variant::BOOL);
  EXPECT_FALSE(bool(refused));
  // The engine sees a call that went through: the wrong type is told by the printed line and by
  // the false result, not by the call's error field. A caller that looks at this field alone won't
  // notice the refusal.
  EXPECT_EQ(error.error, GDEXTENSION_CALL_OK);
  EXPECT_EQ(errors(),
            std::vector<std::string>{"KorvexCore::suspend_process: argument 1 (pid) must be int, not String"});
}

// A thread's id names its whole process on Linux: the engine's own threads
// are refused as its own process is, and the engine goes on.
TEST_F(Korvex, CoreProcessOperationsRefuseTheEnginesOwnThreads) {
  const auto threads = korvex_godot::testing::other_thread_ids();
  // With no second thread the loops below would run zero times and the test would pass without
  // having tried anything.
  ASSERT_FALSE(threads.empty());
  // Built from the library's own constant, so a change of wording there needs no change here.
  const std::string own =
      korvex_base::system::error_text(korvex_platform::process::REFUSED_OWN_PID, korvex_platform::INVALID_PARAMETER);
  for (const char* word : {"suspend", "resume"}) {
    const std::string method = std::string(word) + "_process";
    for (std::uint32_t id : threads) {
      korvex_godot::engine_testing::clear_output();
      EXPECT_FALSE(bool(call_static("KorvexCore", method.c_str(), {int64_t(id)}))) << word << " " << id;
      EXPECT_EQ(errors(), std::vector<std::string>{"[korvex] " + std::string(word) + " failed: " + own})
          << word << " " << id;
    }
  }
  // Runs the engine on after all attempts: a thread left suspended that the frames wait for would
  // show here.
  korvex_godot::engine_testing::frames(2);
}

// Reads each property from an instance made for that one row and freed after it, so no row sees a
// value set by another.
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
    Object* object = instantiate(c.klass);
    ASSERT_NE(object, nullptr) << c.klass;
    EXPECT_EQ(object->get(c.property), c.value) << c.klass << "." << c.property;
    Object::free_object(object);
  }
  // Every property is stored and shown in the editor, without a hint.
  for (const char* klass : {"KorvexGuestView", "KorvexBench", "KorvexScheduler", "KorvexLua"}) {
    // The second argument leaves out inherited properties; those of Node and Node3D have usages
    // and hints of their own and would fail the checks below.
    const Array properties = ClassDB::get_singleton()->class_get_property_list(klass, true);
    for (int64_t i = 0; i < properties.size(); ++i) {
      Dictionary p = properties[i];
      // 6 is the engine's storage flag, 2, plus its editor flag, 4.
      EXPECT_EQ(int64_t(p["usage"]), 6) << klass << "." << String(p["name"]).utf8();
      EXPECT_EQ(int64_t(p["hint"]), 0) << klass << "." << String(p["name"]).utf8();
    }
  }
  EXPECT_TRUE(errors().empty());
}

TEST_F(Korvex, GuestViewWithoutChannel) {
  // Never added to the tree, so neither _ready nor _process runs. Each method below has to answer
  // from the state of a new instance.
  Object* view = instantiate("KorvexGuestView");
  EXPECT_EQ(String(view->call("get_link_state")).utf8(), "error");
  EXPECT_EQ(String(view->call("get_status")).utf8(), "");
  EXPECT_EQ(int64_t(view->call("get_guest_pid")), 0);
  EXPECT_EQ(Transform3D(view->call("get_guest_pose")), Transform3D());
  // 0 is the answer of a request that wasn't sent, here and for request_action and query. Looking
  // up a result answers -1 instead, so the two can't be mistaken for each other.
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
  // Only the type is asked for here, which tells nothing about whether the object is there; the
  // depth image below is expected to be null.
  EXPECT_EQ(view->call("get_screen_texture").get_type(), Variant::OBJECT);
  EXPECT_EQ(static_cast<Object*>(view->call("get_depth_image")), nullptr);

  Dictionary stats = view->call("get_stats");
  std::vector<std::string> keys;
  for (auto& [k, v] : stats.entries()) keys.push_back(String(k).utf8());
  // Compared as a list, so the order of the keys is part of what is promised, and a new key has to
  // be entered at its place.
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
  // The default of -1 makes an absent key fail: with a default of 0 it would look the same as the
  // expected value.
  EXPECT_EQ(int64_t(stats.get("pose_id", -1)), 0);
  EXPECT_EQ(int64_t(stats.get("gpu_done_frame", -1)), 0);
  EXPECT_EQ(double(stats.get("camera_lag_frames", -1)), 0.0);
  Dictionary mesh_stats = view->call("get_mesh_stats");
  EXPECT_EQ(mesh_stats.size(), 6);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  Object::free_object(view);
}

// A recording's path is read as the engine reads paths: res:// and user://
// are the project's folder and the user's, never folders named "res:" or
// "user:"; an address is no path, and no folder is made for its text; an
// empty path names no file, and is answered as the system answers creating
// one there.
TEST_F(Korvex, GuestViewRecordsWhereTheEngineSaysAPathIs) {
  // The three kinds of path tell their outcome in the same way: record_to returns an empty text on
  // success and "path: reason" on failure, and stop_recording then gives 0 or -1 to show whether a
  // recording had been started.
  Object* view = instantiate("KorvexGuestView");
  // A path taken literally would be made relative to the working folder, so this is where the
  // wrongly named folders are looked for at the end.
  const std::filesystem::path here = std::filesystem::current_path();
  for (const char* place : {"res://", "user://"}) {
    const String path = String(place) + "recording_place/first.korvexrec";
    const std::filesystem::path file = ProjectSettings::get_singleton()->globalize_path(path).utf8();
    // Must come before the removal below: with a relative path, remove_all would act on a folder
    // under the working folder.
    ASSERT_TRUE(file.is_absolute()) << place;
    // Removes what an earlier run may have left, so the file found below was made by this
    // recording, and record_to also has to make the folder it lies in.
    std::filesystem::remove_all(file.parent_path());
    EXPECT_EQ(String(view->call("record_to", path)).utf8(), "") << place;
    EXPECT_EQ(int64_t(view->call("stop_recording")), 0) << place;
    EXPECT_TRUE(std::filesystem::is_regular_file(file)) << place;
    std::filesystem::remove_all(file.parent_path());
  }
  const std::string address = "http://127.0.0.1:1/x";
  const std::string refused = String(view->call("record_to", String(address))).utf8();
  EXPECT_EQ(refused.rfind(address + ": ", 0), 0u) << refused;
  // -1 says that no recording was running, so the refused address started none.
  EXPECT_EQ(int64_t(view->call("stop_recording")), -1);
  // An empty path: the path (none), a colon and the system's text.
  EXPECT_EQ(String(view->call("record_to", String())).utf8(), ": No such file or directory");
  EXPECT_EQ(int64_t(view->call("stop_recording")), -1);
  for (const char* made : {"res:", "user:", "http:"}) {
    EXPECT_FALSE(std::filesystem::exists(here / made)) << made << " made in " << here;
    // Done even after a failed check, since EXPECT doesn't stop the test; a folder left here would
    // make the next run fail as well.
    std::filesystem::remove_all(here / made);
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  Object::free_object(view);
}

// A volume, a pan or an angle that isn't a number leaves its setting as it
// was; the other value of the same call is taken.
TEST_F(Korvex, GuestViewKeepsSoundAndLookWhereAValueIsNoNumber) {
  Object* view = instantiate("KorvexGuestView");
  const double nan = std::nan("");
  // Reads the three numbers afresh at each use. They can be compared exactly because all values
  // used in this test, such as 0.75, have an exact binary form.
  const auto sound = [&] {
    Dictionary d = view->call("get_sound");
    return std::vector<double>{double(d["volume"]), double(d["left"]), double(d["right"])};
  };
  // The pan lowers the side it turns away from: -0.5 keeps left at 1.0 and brings right to 1 - 0.5
  // = 0.5. The volume isn't multiplied into the sides, so left is 1.0 at a volume of 0.5.
  view->call("set_sound", 0.5, -0.5);
  EXPECT_EQ(sound(), (std::vector<double>{0.5, 1.0, 0.5}));
  struct SoundCase {
    double volume, pan;
    std::vector<double> want;
  };
  // The rows build on each other. The first keeps the volume of 0.5 and takes pan 0.25, so left is
  // 1 - 0.25 = 0.75; the second takes volume 0.75 and keeps those sides; the last two change
  // nothing. Reordering rows changes what they should give.
  const SoundCase sounds[] = {
      {nan, 0.25, {0.5, 0.75, 1.0}},
      {0.75, nan, {0.75, 0.75, 1.0}},
      {nan, nan, {0.75, 0.75, 1.0}},
      {-nan, -nan, {0.75, 0.75, 1.0}},
  };
  for (const SoundCase& c : sounds) {
    view->call("set_sound", c.volume, c.pan);
    EXPECT_EQ(sound(), c.want) << c.volume << ", " << c.pan;
  }
  EXPECT_FALSE(bool(Dictionary(view->call("get_sound"))["muted"]));

  view->call("set_look", 1.0, 0.5);
  struct LookCase {
    double yaw, pitch;
    Vector2 want;
  };
  // Yaw is x and pitch is y. Each row starts from the look the previous one left: the first keeps
  // yaw 1.0, the second keeps the pitch of -0.25 just set, and the third keeps both.
  const LookCase looks[] = {
      {nan, -0.25, Vector2(1.0f, -0.25f)},
      {2.0, nan, Vector2(2.0f, -0.25f)},
      {nan, nan, Vector2(2.0f, -0.25f)},
  };
  for (const LookCase& c : looks) {
    view->call("set_look", c.yaw, c.pitch);
    EXPECT_EQ(Vector2(view->call("get_look")), c.want) << c.yaw << ", " << c.pitch;
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  Object::free_object(view);
}

// No look angle that isn't a finite number is stored: an infinite yaw (or
// one beyond a 32-bit float) leaves the yaw as it was, an infinite pitch is
// held at the limit, and place_at refuses a transform that isn't finite with
// one error line, the look (and the placement) as they were.
TEST_F(Korvex, GuestViewStoresNoLookAngleThatIsNotFinite) {
  Object* view = instantiate("KorvexGuestView");
  const double nan = std::nan(""), inf = HUGE_VAL;
  const auto look = [&] { return Vector2(view->call("get_look")); };
  view->call("set_look", 1.0, 0.5);
  struct LookCase {
    double yaw, pitch;
    Vector2 want;
  };
  // Rows build on each other here too. The limit of 1.5690511 lies just below a quarter turn,
  // 1.5707963. In the last row both numbers are finite doubles, but 1e39 is above the largest
  // 32-bit float, about 3.4e38, so the yaw stays at 4.0 and the pitch goes to the limit.
  const LookCase looks[] = {
      {inf, -0.25, Vector2(1.0f, -0.25f)},
      {-inf, 0.25, Vector2(1.0f, 0.25f)},
      {nan, 0.5, Vector2(1.0f, 0.5f)},
      {2.0, inf, Vector2(2.0f, 1.5690511f)},
      {3.0, -inf, Vector2(3.0f, -1.5690511f)},
      {4.0, nan, Vector2(4.0f, -1.5690511f)},
      {inf, nan, Vector2(4.0f, -1.5690511f)},
      {1e300, -1e300, Vector2(4.0f, -1.5690511f)},  // infinite as 32-bit floats
      {-1e39, 1e39, Vector2(4.0f, 1.5690511f)},
  };
  for (const LookCase& c : looks) {
    view->call("set_look", c.yaw, c.pitch);
    EXPECT_EQ(look(), c.want) << c.yaw << ", " << c.pitch;
  }
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());

  // Moves the look away from where the rows above ended, to values that a refused transform has to
  // leave in place.
  view->call("set_look", 1.0, 0.5);
  const Basis nan_basis(Vector3(nan, nan, nan), Vector3(nan, nan, nan), Vector3(nan, nan, nan));
  // Covers a bad number in all of the basis, in one or two of its elements, and in the origin
  // alone. The last two have a good basis, from which a look could be read, and must be refused
  // all the same.
  const Transform3D refused[] = {
      Transform3D(nan_basis, Vector3()),
      Transform3D(Basis(Vector3(1, 0, nan), Vector3(0, 1, 0), Vector3(0, 0, 1)), Vector3()),
      Transform3D(Basis(Vector3(1, 0, inf), Vector3(0, 1, 0), Vector3(0, 0, inf)), Vector3()),
      Transform3D(Basis(Vector3(-inf, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1)), Vector3()),
      Transform3D(Basis(), Vector3(0, nan, 0)),
      Transform3D(Basis(), Vector3(0, 0, -inf)),
  };
  const std::string refusal =
      "KorvexGuestView::place_at: failed: " + std::string(korvex_godot::texts::PLACE_AT_NOT_FINITE);
  for (size_t i = 0; i < std::size(refused); ++i) {
    // Cleared for each transform, so that exactly one line per refusal is proved and not just one
    // in total.
    korvex_godot::engine_testing::clear_output();
    view->call("place_at", refused[i]);
    EXPECT_EQ(look(), Vector2(1.0f, 0.5f)) << "transform " << i;
    EXPECT_EQ(errors(), std::vector<std::string>{refusal}) << "transform " << i;
  }
  korvex_godot::engine_testing::clear_output();
  // A finite transform after the refusals, to show that place_at still works. The basis is a
  // quarter turn about the Y axis, which gives yaw 1.5707963 and no pitch.
  view->call("place_at", Transform3D(Basis(Vector3(0, 0, 1), Vector3(0, 1, 0), Vector3(-1, 0, 0)), Vector3(1, 2, 3)));
  EXPECT_NEAR(look().x, 1.5707963f, 1e-6);
  EXPECT_EQ(look().y, 0.0f);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  Object::free_object(view);
}

TEST_F(Korvex, GuestViewSoundLookAndSettings) {
  Object* view = instantiate("KorvexGuestView");
  // Both values lie outside their range: the volume is held at 1.0 and the pan at -1, which leaves
  // left at 1.0 and brings right to 1 - 1 = 0.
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

  // The yaw of 4.0 is more than half a turn and is stored as given, not wrapped, while the pitch
  // of 3.0 is held at the limit.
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
  // Nothing is set back on the view: the write reaches it because both hold the same Dictionary.
  // If the getter gave a copy, the key would be lost.
  settings["mode"] = "a";
  EXPECT_TRUE(Dictionary(view->call("get_settings")).has("mode"));

  // No setter emits status_changed.
  int emitted = 0;
  // The callback holds emitted by reference, so the view has to be freed before this function
  // returns, as it is at the end.
  view->connect("status_changed", function_callable([&](const std::vector<Variant>&) {
                  ++emitted;
                  return Variant();
                }));
  view->set("game_id", "other.game");
  view->set("possess", true);
  // An int given to a float property; it must be taken and read back as 2.0.
  view->set("depth_scale", 2);
  EXPECT_EQ(emitted, 0);
  EXPECT_EQ(String(view->get("game_id")).utf8(), "other.game");
  EXPECT_EQ(double(view->get("depth_scale")), 2.0);
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  Object::free_object(view);
}

TEST_F(Korvex, SchedulerAndBenchDoNothingOnReady) {
  for (const char* name : {"KorvexScheduler", "KorvexBench"}) {
    auto* node = Object_cast<Node>(instantiate(name));
    tree()->get_root()->add_child(node);
    // _ready has already run inside add_child, so a child made there would be counted here.
    EXPECT_EQ(node->get_child_count(), 0) << name;
  }
  // Both classes answer _process as well, so this frame also shows that their first step prints
  // nothing.
  korvex_godot::engine_testing::frames(1);
  EXPECT_TRUE(prints().empty()) << ::testing::PrintToString(prints());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  EXPECT_TRUE(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::WARNING).empty());
}

// Sets up a small scene so that the answers have content, then makes each call twice and walks the
// two results together with expect_keys_made_once.
TEST_F(Korvex, AnswersMakeTheirKeysOnce) {
  const std::filesystem::path scratch = korvex_testing::scratch_folder("korvex-godot-answer-keys");
  // Set before any of the objects are made and kept until the test ends, so whatever reads this
  // variable meanwhile gets the scratch folder.
  korvex_testing::ScopedVariable local("LOCALAPPDATA", scratch.string());
  auto* world = new Node3D;
  tree()->get_root()->add_child(world);
  auto* crate = new RigidBody3D;
  crate->set_name("Crate");
  world->add_child(crate);
  auto* floor = new StaticBody3D;
  auto* shape = new CollisionShape3D;
  // The temporary Ref keeps the new shape alive until the end of this statement, by which time the
  // collision shape holds a reference of its own.
  shape->set_shape(Ref<Shape3D>(Ref<BoxShape3D>::make().ptr()));
  floor->add_child(shape);
  world->add_child(floor);
  auto* registry = Object_cast<Node>(instantiate("KorvexEntityRegistry"));
  auto* hub = Object_cast<Node>(instantiate("KorvexCollisionHub"));
  world->add_child(registry);
  world->add_child(hub);
  Object* view = instantiate("KorvexGuestView");
  korvex_godot::engine_testing::frames(2);
  const Array entities = registry->call("get_entities", String(""));
  // The crate is the one entity expected: the static floor isn't listed. The test stops otherwise,
  // since the next line reads the first element.
  ASSERT_EQ(entities.size(), 1);
  const int64_t id = Dictionary(entities[0])["id"];

  struct Answer {
    const char* what;
    std::function<Variant()> call;
  };
  const Answer answers[] = {
      {"get_entities", [&] { return registry->call("get_entities", String("")); }},
      {"get_entities_near", [&] { return registry->call("get_entities_near", Vector3(), 100.0); }},
      {"get_entity", [&] { return registry->call("get_entity", id); }},
      {"registry get_stats", [&] { return registry->call("get_stats"); }},
      {"hub get_stats", [&] { return hub->call("get_stats"); }},
      {"view get_stats", [&] { return view->call("get_stats"); }},
      {"view get_sound", [&] { return view->call("get_sound"); }},
      {"view get_mesh_stats", [&] { return view->call("get_mesh_stats"); }},
      {"plan_scenario",
       [&] {
         // Planning a scenario from a file that isn't there still has to answer with keys, as the
         // count below must be above 0.
         return call_static("KorvexSessions", "plan_scenario", {"missing.toml", "", ""});
       }},
      {"settings", [&] { return call_static("KorvexContent", "settings", {}); }},
  };
  for (const Answer& answer : answers) {
    // Both answers are held at the same time. If the first were let go before the second was made,
    // a new String could land in the same memory and pass for the same one.
    const Variant first = answer.call(), second = answer.call();
    int compared = 0;
    expect_keys_made_once(first, second, answer.what, false, compared);
    // Fails an answer without a single comparable key, such as an empty Dictionary, which would
    // otherwise pass unnoticed.
    EXPECT_GT(compared, 0) << answer.what;
  }
  Object::free_object(view);
  // With an error code remove_all doesn't throw, so a scratch folder that can't be removed doesn't
  // fail the test.
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
}
