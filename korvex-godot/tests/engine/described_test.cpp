// The extension as the engine describes and loads it, each in an engine
// process of its own: the engine's own description of the loaded library's
// classes (--dump-extension-api: methods in order with their arguments'
// names, types and number forms, results, const and static; properties with
// their getters and setters; signals); what loading and initializing the
// library starts in the engine's process, beside the same engine without it;
// and a view in the engine's editor, which stays inert.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "engine_project.hpp"
#include "korvex/records/json/reader.hpp"

namespace fs = std::filesystem;
using namespace korvex_godot::engine_test;
namespace json = korvex_records::json;

namespace {

// A class as the engine describes it, one line an entry:
//   methods    "[static ][const ]name(arg: type[/form], ...)[ -> type[/form]]"
//   properties "name: type get_name set_name"
//   signals    "name(arg: type, ...)"
// where the form is the number form the library declared (int64, float, double).
struct Described {
  std::string parent;
  bool instantiable = false;
  std::vector<std::string> methods, properties, signals;
};

std::string text_of(const json::Value* v) { return v && v->is_string() ? v->text : std::string("?"); }
bool flag_of(const json::Value* v) { return v && v->kind == json::Kind::boolean && v->boolean; }

std::string typed(const json::Value& v) {
  std::string out = text_of(v.find("type"));
  if (const json::Value* meta = v.find("meta")) out += "/" + text_of(meta);
  return out;
}

std::string arguments_of(const json::Value& v) {
  std::string out;
  if (const json::Value* args = v.find("arguments"))
    for (const json::Value& a : args->items)
      out += (out.empty() ? "" : ", ") + text_of(a.find("name")) + ": " + typed(a);
  return out;
}

std::map<std::string, Described> described_classes(const std::string& dump) {
  std::map<std::string, Described> out;
  auto document = json::parse(dump);
  if (!document) {
    ADD_FAILURE() << "the engine's description does not read: " << document.error().text();
    return out;
  }
  const json::Value* classes = document->find("classes");
  if (!classes) return out;
  for (const json::Value& c : classes->items) {
    const std::string name = text_of(c.find("name"));
    if (name.rfind("Korvex", 0) != 0) continue;
    Described& d = out[name];
    d.parent = text_of(c.find("inherits"));
    d.instantiable = flag_of(c.find("is_instantiable"));
    if (const json::Value* methods = c.find("methods"))
      for (const json::Value& m : methods->items) {
        std::string line =
            std::string(flag_of(m.find("is_static")) ? "static " : "") + (flag_of(m.find("is_const")) ? "const " : "") +
            (flag_of(m.find("is_vararg")) ? "vararg " : "") + (flag_of(m.find("is_virtual")) ? "virtual " : "") +
            text_of(m.find("name")) + "(" + arguments_of(m) + ")";
        if (const json::Value* result = m.find("return_value")) line += " -> " + typed(*result);
        d.methods.push_back(line);
      }
    if (const json::Value* properties = c.find("properties"))
      for (const json::Value& p : properties->items)
        d.properties.push_back(text_of(p.find("name")) + ": " + text_of(p.find("type")) + " " +
                               text_of(p.find("getter")) + " " + text_of(p.find("setter")));
    if (const json::Value* signals = c.find("signals"))
      for (const json::Value& s : signals->items)
        d.signals.push_back(text_of(s.find("name")) + "(" + arguments_of(s) + ")");
  }
  return out;
}

using EngineProcess = Engine;

TEST_F(EngineProcess, TheEngineDescribesTheClassesAsRegistered) {
  EngineRun r = run({"--headless", "--dump-extension-api"});
  ASSERT_TRUE(r.status.has_value()) << "the engine's run was ended: " << r.verdict << "\n" << r.out << r.err;
  ASSERT_EQ(*r.status, 0) << r.out << r.err;
  EXPECT_TRUE(error_lines(r.err).empty()) << r.err;
  const auto classes = described_classes(read(project / "extension_api.json"));
  std::vector<std::string> names;
  for (auto& [name, d] : classes) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"KorvexBench", "KorvexCollisionHub", "KorvexContent", "KorvexCore",
                                             "KorvexEntityRegistry", "KorvexGuestView", "KorvexLua", "KorvexScheduler",
                                             "KorvexSessions", "KorvexStudio"}));
  struct Expected {
    const char* name;
    const char* parent;
    bool instantiable;
    std::vector<std::string> methods, properties, signals;
  };
  const Expected expected[] = {
      {"KorvexEntityRegistry",
       "Node3D",
       true,
       {"set_debug_visible(on: bool)", "const is_debug_visible() -> bool", "const get_stats() -> Dictionary",
        "const get_entities(source: String) -> Array",
        "const get_entities_near(center: Vector3, radius: float/float) -> Array",
        "const get_entity(id: int/int64) -> Dictionary"},
       {},
       {"entity_appeared(id: int, source: String)", "entity_gone(id: int, source: String)"}},
      {"KorvexBench",
       "Node",
       true,
       {"watch(name: String, node: Node) -> bool", "start()", "const is_running() -> bool",
        "stop(out_dir: String) -> String", "const get_summary() -> String", "const get_frame_stats() -> Dictionary",
        "const get_spread(subject: String, metric: String) -> Dictionary",
        "wake_test(name: String, sleep_s: float/double) -> bool", "const get_title() -> String",
        "set_title(title: String)", "const get_interval_s() -> float/double",
        "set_interval_s(interval_s: float/double)"},
       {"title: String get_title set_title", "interval_s: float get_interval_s set_interval_s"},
       {"wake_measured(game: String, seconds: float)"}},
      {"KorvexCollisionHub",
       "Node3D",
       true,
       {"set_debug_visible(on: bool)", "const is_debug_visible() -> bool", "const get_stats() -> Dictionary"},
       {},
       {}},
      {"KorvexStudio",
       "RefCounted",
       true,
       {"static router_file(routers_dir: String, id: String) -> String", "open(path: String) -> String",
        "save(path: String) -> String", "const get_path() -> String", "const text() -> String",
        "const is_dirty() -> bool", "const problems() -> PackedStringArray", "const world_bind() -> Dictionary",
        "set_world(field: String, value: Variant) -> String", "const entities() -> Array",
        "add_entity(rule: Dictionary) -> String", "remove_entity(class: String) -> bool"},
       {},
       {}},
      {"KorvexContent",
       "Object",
       false,
       {"static list_packages(folders: PackedStringArray, files: PackedStringArray, dirs: Dictionary, tools_dir: "
        "String) -> Array",
        "static install(path: String, folders: PackedStringArray, files: PackedStringArray, dirs: Dictionary, "
        "tools_dir: String) -> Dictionary",
        "static uninstall(id: String, dirs: Dictionary) -> Dictionary",
        "static rollback(id: String, dirs: Dictionary) -> Dictionary",
        "static pin(id: String, pinned: bool, dirs: Dictionary) -> String",
        "static community_routers(dirs: Dictionary, games: Array) -> Dictionary",
        "static list_installed(dirs: Dictionary) -> Array",
        "static save_scenario(scenario: String, out: String, dirs: Dictionary, author: String, thumbnail: String) -> "
        "String",
        "static extension() -> String", "static crash_notice() -> String", "static settings() -> Dictionary",
        "static save_settings(d: Dictionary) -> String", "static refresh_feed(hubs: PackedStringArray)"},
       {},
       {}},
      {"KorvexCore",
       "Object",
       false,
       {"static hello() -> String", "static version() -> String", "static suspend_process(pid: int/int64) -> bool",
        "static resume_process(pid: int/int64) -> bool"},
       {},
       {}},
      {"KorvexGuestView",
       "Node3D",
       true,
       {// The twelve properties' getters and setters first, then the methods in order.
        "const get_game_id() -> String", "set_game_id(game_id: String)", "const get_depth_scale() -> float/float",
        "set_depth_scale(depth_scale: float/float)", "const get_collision_source() -> String",
        "set_collision_source(collision_source: String)", "const get_collision_consumer() -> String",
        "set_collision_consumer(collision_consumer: String)", "const get_collision_filter() -> Dictionary",
        "set_collision_filter(collision_filter: Dictionary)", "const get_collision_wait_for() -> String",
        "set_collision_wait_for(collision_wait_for: String)", "const get_entities_source() -> String",
        "set_entities_source(entities_source: String)", "const get_possess() -> bool", "set_possess(possess: bool)",
        "const get_screen() -> bool", "set_screen(screen: bool)", "const get_screen_input() -> bool",
        "set_screen_input(screen_input: bool)", "const get_anticheat() -> Dictionary",
        "set_anticheat(anticheat: Dictionary)", "const get_settings() -> Dictionary",
        "set_settings(settings: Dictionary)",
        //
        "const get_status() -> String", "const get_link_state() -> String",
        "request_spawn(kind: String, at: Transform3D) -> int/int64",
        "request_action(entity: int/int64, action: String, args: PackedFloat32Array) -> int/int64",
        "const get_request_result(id: int/int64) -> int/int64", "record_to(path: String) -> String",
        "stop_recording() -> int/int64", "query(text: String) -> int/int64",
        "get_query_reply(id: int/int64) -> Dictionary", "place_at(at: Transform3D)", "const is_possessing() -> bool",
        "set_look(yaw: float/float, pitch: float/float)", "const get_look() -> Vector2",
        "const get_screen_texture() -> Texture2D", "send_key(scancode: int/int64, pressed: bool)",
        "send_mouse_button(button: int/int64, pressed: bool)", "const get_view() -> Dictionary",
        "const get_mesh_list() -> Array", "const get_mesh_stats() -> Dictionary", "sleep_game() -> bool",
        "wake_game() -> bool", "const is_asleep() -> bool", "set_sound(volume: float/float, pan: float/float)",
        "const get_sound() -> Dictionary",
        "set_stage(frame_cap: float/float, resolution_scale: float/float, low_priority: bool, eco: bool) -> bool",
        "const get_guest_pid() -> int/int64", "const get_guest_pose() -> Transform3D",
        "const get_stats() -> Dictionary", "const get_depth_image() -> Image", "on_frame_post_draw()"},
       {"game_id: String get_game_id set_game_id", "depth_scale: float get_depth_scale set_depth_scale",
        "collision_source: String get_collision_source set_collision_source",
        "collision_consumer: String get_collision_consumer set_collision_consumer",
        "collision_filter: Dictionary get_collision_filter set_collision_filter",
        "collision_wait_for: String get_collision_wait_for set_collision_wait_for",
        "entities_source: String get_entities_source set_entities_source", "possess: bool get_possess set_possess",
        "screen: bool get_screen set_screen", "screen_input: bool get_screen_input set_screen_input",
        "anticheat: Dictionary get_anticheat set_anticheat", "settings: Dictionary get_settings set_settings"},
       {"status_changed(status: String)"}},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    auto found = classes.find(e.name);
    ASSERT_NE(found, classes.end());
    const Described& d = found->second;
    EXPECT_EQ(d.parent, e.parent);
    EXPECT_EQ(d.instantiable, e.instantiable);
    EXPECT_EQ(d.methods, e.methods);
    EXPECT_EQ(d.properties, e.properties);
    EXPECT_EQ(d.signals, e.signals);
  }
}

// What the engine's process holds once started and a few frames run: its
// threads, its objects and its shared-memory objects, with the library loaded
// and initialized and without it (the engine loads a library once a process:
// each count comes from an engine of its own), and a clean unloading at exit.
TEST_F(EngineProcess, LoadingAndInitializingStartsNothing) {
  auto census = [&](bool with_library) {
    make_project(with_library ? LIBRARY : "");
    EngineRun r = run({"--headless", "--audio-driver", "Dummy", "--script", "res://census.gd"});
    EXPECT_TRUE(r.status.has_value() && *r.status == 0) << r.out << r.err;
    // At the exit the engine de-initializes the library level by level, which
    // unregisters its classes: nothing reported.
    EXPECT_TRUE(error_lines(r.err).empty()) << r.err;
    std::map<std::string, std::string> counts;
    for (const std::string& line : lines_of(r.out))
      if (auto colon = line.find(": "); line.rfind("census ", 0) == 0 && colon != std::string::npos)
        counts[line.substr(7, colon - 7)] = line.substr(colon + 2);
    EXPECT_EQ(counts.size(), 4u) << r.out << r.err;
    return counts;
  };
  const auto without = census(false);
  const auto with = census(true);
  EXPECT_EQ(with.at("classes"), "10");
  EXPECT_EQ(without.at("classes"), "0");
  EXPECT_EQ(with.at("threads"), without.at("threads"));
  EXPECT_EQ(with.at("shared"), "0");
  // Loading adds the objects the engine keeps for a library and its classes
  // (two, and one a class: a library of twelve classes adds fourteen), and
  // nothing more.
  EXPECT_EQ(std::stoll(with.at("objects")), std::stoll(without.at("objects")) + 2 + 10);
}

// A view in the engine's editor stays inert: the editor holds a placeholder
// of the class (the view runs only in games), which makes no nodes of its
// own and says nothing.
TEST_F(EngineProcess, InTheEditorAViewStaysInert) {
  EngineRun r = run({"--headless", "--editor", "--script", "res://editor.gd"});
  ASSERT_TRUE(r.status.has_value()) << "the engine's run was ended: " << r.verdict << "\n" << r.out << r.err;
  EXPECT_EQ(*r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("editor: inert\n"), std::string::npos) << r.out << r.err;
  EXPECT_EQ(r.out.find("FAIL: "), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("[korvex]"), std::string::npos) << r.out;
  // The editor quit by a script leaves its own allocations behind, which it
  // reports at exit; nothing else is reported.
  std::vector<std::string> errors;
  for (const std::string& line : error_lines(r.err + r.out))
    if (line.find(" were leaked at exit.") == std::string::npos) errors.push_back(line);
  EXPECT_TRUE(errors.empty()) << joined(errors);
}

}  // namespace
