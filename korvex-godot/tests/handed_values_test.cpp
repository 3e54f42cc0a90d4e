// What the classes do with what a script hands them and what they answer
// when the extension won't run a call, through the engine as a script calls
// them:
//  - every method and property that takes a Dictionary or an Array keeps
//    nothing of it: the engine's own memory monitor stands where it stood
//    after 100,000 calls of each (2,000 of those that read folders); the
//    table is held to the classes' methods as the engine lists them, so a
//    new one can't be left out;
//  - a call the extension refuses (from another thread, with an argument it
//    can't take) answers with the method's failure, in both call forms: the
//    refusal's sentence for a method whose "" means success, {"ok": false}
//    with that line, false, -1 for a count or an answer whose 0 means
//    something, never the success value;
//  - an Object where a text or a list of texts is expected (alone, or inside
//    an Array) is refused as the wrong type and never turned into text: its
//    _to_string, which may run the game's script, is never asked; so is an
//    Array or a Dictionary holding itself or nested past 64 levels, whose
//    text the engine would cut short with an error on its output, and a
//    value whose text, as the engine writes it, would be longer than the
//    most the extension has it write (TEXT_CHARACTERS), whatever it repeats,
//    while ordinary values within it are taken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "support/freeing_handlers.hpp"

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

// The processor time of 5 runs of `work` on this thread, the best of 3 rounds.
std::chrono::nanoseconds five_runs_cpu_time(const std::function<void()>& work) {
  auto best = std::chrono::nanoseconds::max();
  for (int round = 0; round < 3; ++round) {
    const auto started = korvex_testing::thread_cpu_time();
    for (int run = 0; run < 5; ++run) work();
    best = std::min(best, korvex_testing::thread_cpu_time() - started);
  }
  return best;
}

std::string ms(std::chrono::nanoseconds t) { return std::to_string(double(t.count()) / 1e6) + " ms"; }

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

// The binding's own record of a method, for its typed (pointer) call form.
MethodBind* bind_of(const char* klass, const char* method) {
  for (ClassRecord& record : *korvex_godot::class_list())
    if (std::string(record.name) == klass)
      for (auto& bind : record.methods)
        if (bind->name.utf8() == method) return bind.get();
  return nullptr;
}

std::string off_the_main_thread(const char* klass, const char* method) {
  return std::string(klass) + "::" + method + ": called from a thread other than the engine's main thread";
}

TEST_F(HandedValues, ACallRefusedOffTheMainThreadAnswersWithItsFailure) {
  Dictionary bogus;
  bogus["kind"] = "bogus";
  Dictionary draft;
  draft["name"] = "A map";
  Ref<RefCounted> studio = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexStudio");
  ASSERT_TRUE(studio.is_valid());

  // The dynamic form, as a script's untyped call makes it.
  struct Case {
    const char* klass;
    const char* method;
    std::vector<Variant> args;
    Object* object;  // null for a static method
    Variant failure;
  };
  auto sentence = [](const char* klass, const char* method) {
    return Variant(String(off_the_main_thread(klass, method).c_str()));
  };
  Dictionary refused_install;
  refused_install["ok"] = false;
  refused_install["lines"] = korvex_godot::engine_testing::packed<PackedStringArray>(
      {String(off_the_main_thread("KorvexContent", "install").c_str())});
  const Case cases[] = {
      {"KorvexSessions", "start_game", {bogus}, nullptr, sentence("KorvexSessions", "start_game")},
      {"KorvexSessions", "save_draft", {draft, path("draft.toml")}, nullptr, sentence("KorvexSessions", "save_draft")},
      {"KorvexSessions",
       "setup_game",
       {"needs", path("routers"), path("tools")},
       nullptr,
       sentence("KorvexSessions", "setup_game")},
      {"KorvexSessions",
       "undo_setup",
       {"needs", path("routers"), path("tools")},
       nullptr,
       sentence("KorvexSessions", "undo_setup")},
      {"KorvexSessions", "close_process", {int64_t(1)}, nullptr, sentence("KorvexSessions", "close_process")},
      {"KorvexContent",
       "install",
       {path("a.korvex"), PackedStringArray(), PackedStringArray(), Dictionary(), path("tools")},
       nullptr,
       refused_install},
      {"KorvexCore", "suspend_process", {int64_t(1)}, nullptr, false},
      {"KorvexStudio", "open", {path("router.toml")}, studio.ptr(), sentence("KorvexStudio", "open")},
      {"KorvexStudio", "is_dirty", {}, studio.ptr(), false},
  };
  for (const Case& c : cases) {
    Variant answer;
    std::thread caller([&] {
      answer =
          c.object ? c.object->callv(StringName(c.method), array_of(c.args)) : call_static(c.klass, c.method, c.args);
    });
    caller.join();
    EXPECT_EQ(answer.get_type(), c.failure.get_type()) << c.klass << "." << c.method;
    EXPECT_EQ(answer, c.failure) << c.klass << "." << c.method << ": " << answer.stringify().utf8();
  }
  EXPECT_FALSE(std::filesystem::exists(root / "draft.toml"));

  // The typed form, as a script's typed call (and a call from a Thread) makes
  // it: the engine's result slot holds the empty text before the call.
  {
    MethodBind* start_game = bind_of("KorvexSessions", "start_game");
    ASSERT_NE(start_game, nullptr);
    String result;
    std::thread caller([&] {
      const void* args[] = {&bogus};
      start_game->ptrcall(nullptr, args, &result);
    });
    caller.join();
    EXPECT_EQ(result.utf8(), off_the_main_thread("KorvexSessions", "start_game"));
  }
  {
    MethodBind* save_draft = bind_of("KorvexSessions", "save_draft");
    ASSERT_NE(save_draft, nullptr);
    String file = path("draft.toml"), result;
    std::thread caller([&] {
      const void* args[] = {&draft, &file};
      save_draft->ptrcall(nullptr, args, &result);
    });
    caller.join();
    EXPECT_EQ(result.utf8(), off_the_main_thread("KorvexSessions", "save_draft"));
    EXPECT_FALSE(std::filesystem::exists(root / "draft.toml"));
  }
}

// The view's answers whose 0 means something (a recording of no records, a
// request the game failed), refused off the main thread, answer -1, as when
// nothing was being recorded or no answer came yet, in both call forms; the
// recording goes on.
TEST_F(HandedValues, AViewsRefusedCountAndAnswerAreMinusOne) {
  Object* view = instantiate("KorvexGuestView");
  ASSERT_NE(view, nullptr);
  ASSERT_EQ(String(view->call("record_to", path("going.korvexrec"))).utf8(), "");
  for (const char* method : {"stop_recording", "get_request_result"}) {
    const Array args = std::string(method) == "stop_recording" ? Array() : array_of({int64_t(1)});
    Variant answer;
    std::thread caller([&] { answer = view->callv(StringName(method), args); });
    caller.join();
    EXPECT_EQ(answer.get_type(), Variant::INT) << method;
    EXPECT_EQ(int64_t(answer), -1) << method;
    // The typed form: the engine's result slot holds 0 before the call.
    MethodBind* bind = bind_of("KorvexGuestView", method);
    ASSERT_NE(bind, nullptr) << method;
    int64_t result = 0, id = 1;
    std::thread typed([&] {
      const void* typed_args[] = {&id};
      bind->ptrcall(view->_get_extension_instance(), typed_args, &result);
    });
    typed.join();
    EXPECT_EQ(result, -1) << method;
  }
  EXPECT_EQ(errors().size(), 4u) << ::testing::PrintToString(errors());
  // Still recording: the main thread's stop ends it, and only it.
  EXPECT_EQ(int64_t(view->call("stop_recording")), 0);
  EXPECT_EQ(int64_t(view->call("stop_recording")), -1);
  Object::free_object(view);
}

// On the main thread: an argument of another type is refused before the body
// runs, and the answer is the failure, the sentence reported.
TEST_F(HandedValues, AnArgumentItCantTakeAnswersWithItsFailure) {
  const std::string reported = "KorvexSessions::save_draft: argument 2 (path) must be String, not int";
  Variant answer = call_static("KorvexSessions", "save_draft", {Dictionary(), int64_t(5)});
  EXPECT_EQ(answer.get_type(), Variant::STRING);
  EXPECT_EQ(String(answer).utf8(), reported);
  EXPECT_EQ(errors(), std::vector<std::string>{reported});
}

// The static classes refuse the call with the refusal's one line, whatever
// they would have done with the text; the view, which reads its
// collision_filter as it gets ready, leaves the value out with one line. Its
// _to_string would free the view there.
TEST_F(HandedValues, AnObjectWhereATextIsExpectedIsRefusedUnread) {
  using korvex_godot::engine_testing::freeing_text;
  const auto dictionary = [](const char* key, const Variant& value) {
    Dictionary d;
    d[key] = value;
    return d;
  };
  const auto in_array = [](const Variant& value) {
    Array a;
    a.push_back("a");
    a.push_back(value);
    return a;
  };
  {
    Ref<RefCounted> text = freeing_text(0);
    const Variant object(static_cast<Object*>(text.ptr()));
    Dictionary program = dictionary("kind", "program");
    program["exe"] = object;
    struct Row {
      const char* klass;
      const char* method;
      std::vector<Variant> args;
      Variant failure;
      std::string error;
    };
    const Row rows[] = {
        {"KorvexContent",
         "pin",
         {"x", true, dictionary("record", object)},
         String("KorvexContent::pin: the value of \"record\" must be String, not Object"),
         "KorvexContent::pin: the value of \"record\" must be String, not Object"},
        {"KorvexContent",
         "save_settings",
         {dictionary("hubs", in_array(object))},
         String("KorvexContent::save_settings: the value of \"hubs\" must be PackedStringArray, not Array holding "
                "Object"),
         "KorvexContent::save_settings: the value of \"hubs\" must be PackedStringArray, not Array holding Object"},
        {"KorvexContent",
         "community_routers",
         {dirs(), korvex_godot::engine_testing::packed<Array>({dictionary("name", object)})},
         Dictionary(),
         "KorvexContent::community_routers: the value of \"name\" must be String, not Object"},
        {"KorvexSessions",
         "start_game",
         {program},
         String("KorvexSessions::start_game: the value of \"exe\" must be String, not Object"),
         "KorvexSessions::start_game: the value of \"exe\" must be String, not Object"},
        {"KorvexSessions",
         "save_draft",
         {dictionary("name", in_array(object)), path("draft.toml")},
         String("KorvexSessions::save_draft: the value of \"name\" must be String, not Array holding Object"),
         "KorvexSessions::save_draft: the value of \"name\" must be String, not Array holding Object"},
    };
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(row.klass) + "." + row.method);
      korvex_godot::engine_testing::clear_output();
      const Variant answer = call_static(row.klass, row.method, row.args);
      EXPECT_EQ(answer, row.failure) << answer.stringify().utf8();
      EXPECT_EQ(errors(), std::vector<std::string>{row.error});
    }
    EXPECT_EQ(int64_t(text->get("asked")), 0);
    EXPECT_FALSE(std::filesystem::exists(root / "draft.toml"));
  }
  {
    korvex_godot::engine_testing::clear_output();
    Object* view = instantiate("KorvexGuestView");
    const ObjectID id = view->get_instance_id();
    Ref<RefCounted> text = freeing_text(id);
    view->set("collision_filter", dictionary("only", in_array(Variant(static_cast<Object*>(text.ptr())))));
    korvex_godot::engine_testing::tree()->get_root()->add_child(Object_cast<Node>(view));
    ASSERT_NE(ObjectDB::get_instance(id), nullptr);
    EXPECT_EQ(int64_t(text->get("asked")), 0);
    const std::vector<std::string> said = errors();
    EXPECT_NE(std::find(said.begin(), said.end(),
                        "[korvex] fake.cube: collision_filter: the value of \"only\" must be PackedStringArray, not "
                        "Array holding Object; it is left out"),
              said.end())
        << ::testing::PrintToString(said);
  }
}

// A value the engine turns into text only with an error on its output (an
// Array or a Dictionary holding itself, or nested past 64 levels), where a
// text or a list of texts is expected, is refused as the wrong type, whatever
// the static classes would have done with the text, and never turned into
// text. A list of texts handed as an argument (a dynamic call hands the
// method an Array as it is) takes its elements' texts by the same rule: an
// Object there, whose _to_string may run the game's script, is refused too.
TEST_F(HandedValues, AValueTheEngineCantTurnIntoTextIsRefusedUnread) {
  using korvex_godot::engine_testing::freeing_text;
  using korvex_godot::engine_testing::nested;
  const auto dictionary = [](const char* key, const Variant& value) {
    Dictionary d;
    d[key] = value;
    return d;
  };
  Array itself = korvex_godot::engine_testing::array_holding_itself();
  Dictionary holding_itself = korvex_godot::engine_testing::dictionary_holding_itself();
  Ref<RefCounted> text = freeing_text(0);
  Array with_object;
  with_object.push_back("a");
  with_object.push_back(Variant(static_cast<Object*>(text.ptr())));
  Dictionary program = dictionary("kind", "program");
  program["exe"] = itself;
  struct Row {
    const char* klass;
    const char* method;
    std::vector<Variant> args;
    Variant failure;
    std::string error;
  };
  const auto lines = [](const std::string& line) {
    Dictionary refused;
    refused["ok"] = false;
    refused["lines"] = korvex_godot::engine_testing::packed<PackedStringArray>({String(line.c_str())});
    return refused;
  };
  const std::string install_refused =
      "KorvexContent::install: argument 2 (folders) must be PackedStringArray, not Array holding itself";
  const Row rows[] = {
      {"KorvexSessions",
       "start_game",
       {program},
       String("KorvexSessions::start_game: the value of \"exe\" must be String, not Array holding itself"),
       "KorvexSessions::start_game: the value of \"exe\" must be String, not Array holding itself"},
      {"KorvexSessions",
       "save_draft",
       {dictionary("name", nested(110)), path("draft.toml")},
       String("KorvexSessions::save_draft: the value of \"name\" must be String, not Array nested deeper than 64 "
              "levels"),
       "KorvexSessions::save_draft: the value of \"name\" must be String, not Array nested deeper than 64 levels"},
      {"KorvexContent",
       "pin",
       {"x", true, dictionary("record", holding_itself)},
       String("KorvexContent::pin: the value of \"record\" must be String, not Dictionary holding itself"),
       "KorvexContent::pin: the value of \"record\" must be String, not Dictionary holding itself"},
      {"KorvexContent",
       "save_settings",
       {dictionary("hubs", itself)},
       String("KorvexContent::save_settings: the value of \"hubs\" must be PackedStringArray, not Array holding "
              "itself"),
       "KorvexContent::save_settings: the value of \"hubs\" must be PackedStringArray, not Array holding itself"},
      {"KorvexContent",
       "list_packages",
       {with_object, PackedStringArray(), dirs(), path("missing/tools")},
       Array(),
       "KorvexContent::list_packages: argument 1 (folders) must be PackedStringArray, not Array holding Object"},
      {"KorvexContent",
       "install",
       {path("missing/a.korvex"), itself, PackedStringArray(), dirs(), path("missing/tools")},
       lines(install_refused),
       install_refused},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.klass) + "." + row.method);
    korvex_godot::engine_testing::clear_output();
    const Variant answer = call_static(row.klass, row.method, row.args);
    EXPECT_EQ(answer, row.failure) << answer.stringify().utf8();
    EXPECT_EQ(errors(), std::vector<std::string>{row.error});
  }
  EXPECT_EQ(int64_t(text->get("asked")), 0);
  EXPECT_FALSE(std::filesystem::exists(root / "draft.toml"));
  itself.clear();  // each lets go of itself
  holding_itself.clear();
}

// The engine writes an Array or a Dictionary out in full each time it is
// held: a chain of a few dozen containers each holding the next twice, well
// within 64 levels, would take the engine days to turn into text, doubling
// with each level (21 levels, the first whose text is longer than
// TEXT_CHARACTERS, about 14.7 million characters, a second or two). It writes
// each float with every digit too: a million floats of
// 1.7976931348623157e308, 311 characters each, or 300,000 transforms of
// 3.4e38, 536 each, take it a minute. Where a text is expected such a value
// is refused as the wrong type, at once: the weighing stops as soon as the
// text passes the most, each container looked into once, so that the refused
// call's processor time stays within 3 times that of refusing a value of
// the same kind just past the most (the floats' for the chains), which is
// weighed as far, each measured in the same run as the best of 3 rounds of
// 5 (weighed whole, the million floats would take 31 times that, the
// transforms 16). One float or transform fewer is within the most. The rows
// go from the shallowest chain up, and the first one taken ends the case
// before the deeper ones, which would never end.
TEST_F(HandedValues, AValueRepeatingItsOwnPartsIsRefusedUnread) {
  using korvex_godot::engine_testing::repeating;
  const auto floats = [](int64_t count) {
    PackedFloat64Array out;
    out.resize(count);
    for (int64_t i = 0; i < count; ++i) out[i] = 1.7976931348623157e308;
    return out;
  };
  const auto transforms = [](int64_t count) {
    const Vector3 far(3.4e38f, 3.4e38f, 3.4e38f);
    Array out;
    for (int64_t i = 0; i < count; ++i) out.push_back(Transform3D(Basis(far, far, far), far));
    return out;
  };
  // What a float's text and its separator take, and a transform's: the most
  // of each within the most, and one more.
  constexpr int64_t FLOAT_CHARACTERS = 313, TRANSFORM_CHARACTERS = 538;
  const int64_t most_floats = int64_t(TEXT_CHARACTERS) / FLOAT_CHARACTERS;
  const int64_t most_transforms = int64_t(TEXT_CHARACTERS) / TRANSFORM_CHARACTERS;
  for (const Variant& within : {Variant(floats(most_floats)), Variant(transforms(most_transforms))})
    EXPECT_EQ(within.nesting(TEXT_NESTING_LEVELS, TEXT_CHARACTERS), Variant::Nesting::WITHIN);
  // A value's refusal, asserted, and its processor time; none when it isn't
  // refused.
  const auto refusal = [&](const Variant& value) -> std::optional<std::chrono::nanoseconds> {
    Dictionary draft;
    draft["name"] = value;
    const std::string error = std::string("KorvexSessions::save_draft: the value of \"name\" must be String, not ") +
                              std::string(Variant::get_type_name(value.get_type())) + " " + LONGER_TEXT;
    korvex_godot::engine_testing::clear_output();
    const Variant answer = call_static("KorvexSessions", "save_draft", {draft, path("draft.toml")});
    EXPECT_EQ(errors(), std::vector<std::string>{error});
    EXPECT_FALSE(std::filesystem::exists(root / "draft.toml"));
    if (answer != Variant(String(error.c_str()))) {
      ADD_FAILURE() << "not refused: " << answer.stringify().utf8().substr(0, 200);
      return std::nullopt;
    }
    return five_runs_cpu_time([&] { (void)call_static("KorvexSessions", "save_draft", {draft, path("draft.toml")}); });
  };
  const auto floats_refused = refusal(floats(most_floats + 1));
  const auto transforms_refused = refusal(transforms(most_transforms + 1));
  ASSERT_TRUE(floats_refused && transforms_refused);
  const std::chrono::nanoseconds floats_past = *floats_refused, transforms_past = *transforms_refused;
  std::cout << "[ timing   ] 5 refusals just past the most: floats " << ms(floats_past) << ", transforms "
            << ms(transforms_past) << std::endl;
  struct Row {
    const char* what;
    Variant value;
    std::chrono::nanoseconds past;
  };
  const Row rows[] = {
      {"21 levels", repeating(21), floats_past},
      {"24 levels", repeating(24), floats_past},
      {"30 levels of Dictionaries", repeating(30, true), floats_past},
      {"40 levels", repeating(40), floats_past},
      {"41 levels", repeating(41), floats_past},
      {"a million floats of 1.7976931348623157e308", floats(1000000), floats_past},
      {"300,000 transforms of 3.4e38", transforms(300000), transforms_past},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const auto refused = refusal(row.value);
    ASSERT_TRUE(refused);
    const std::chrono::nanoseconds spent = *refused;
    std::cout << "[ timing   ] 5 refusals of " << row.what << ": " << ms(spent) << std::endl;
    EXPECT_LT(spent, 3 * row.past) << "refused in " << ms(spent) << ", where a value just past the most is in "
                                   << ms(row.past);
  }
  // Within the most, whatever they repeat: a list of 70 held 900 times over
  // and 50,000 Arrays each held twice in a list of 100,000. Each is taken.
  Array shared;
  for (int i = 0; i < 70; ++i) shared.push_back("s");
  Array often;
  for (int i = 0; i < 900; ++i) often.push_back(shared);
  Array twice;
  for (int i = 0; i < 50000; ++i) {
    Array one;
    one.push_back(i);
    twice.push_back(one);
    twice.push_back(one);
  }
  for (const Variant& value : {Variant(often), Variant(twice)}) {
    Dictionary draft;
    draft["name"] = value;
    korvex_godot::engine_testing::clear_output();
    EXPECT_EQ(call_static("KorvexSessions", "save_draft", {draft, path("draft.toml")}), Variant(String("")));
    EXPECT_EQ(errors(), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::remove(root / "draft.toml"));
  }
}

// The engine writes a nested container's text and then copies it into the
// text of the one holding it, level by level, at about a quarter of what
// writing it costs (half into a Dictionary's: into the entry, and the entry
// into the text), so that a text of ten million characters at the bottom of
// 8 Arrays takes it 2 s, and of 63 Arrays, or Dictionaries, a minute or
// more. The weighing counts what those copies cost beside the text: a text
// of a million characters is taken under 36 Arrays or 18 Dictionaries and
// refused under 37 Arrays or 19 Dictionaries, where the engine's writing
// would pass the most.
TEST_F(HandedValues, AValueIsWeighedWithWhatTheEngineCopiesOnItsWayToTheText) {
  const Variant million = String(std::string(1000000, 'x').c_str());
  const auto in_containers = [&](int levels, bool dictionaries) {
    Variant value = million;
    for (int level = 0; level < levels; ++level) {
      if (dictionaries) {
        Dictionary dictionary;
        dictionary["k"] = value;
        value = dictionary;
      } else {
        Array array;
        array.push_back(value);
        value = array;
      }
    }
    return value;
  };
  struct Row {
    const char* what;
    Variant value;
    bool taken;
  };
  const Row rows[] = {
      {"36 Arrays", in_containers(36, false), true},
      {"37 Arrays", in_containers(37, false), false},
      {"18 Dictionaries", in_containers(18, true), true},
      {"19 Dictionaries", in_containers(19, true), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Dictionary draft;
    draft["name"] = row.value;
    korvex_godot::engine_testing::clear_output();
    const Variant answer = call_static("KorvexSessions", "save_draft", {draft, path("draft.toml")});
    if (row.taken) {
      EXPECT_EQ(answer, Variant(String(""))) << answer.stringify().utf8().substr(0, 200);
      EXPECT_EQ(errors(), std::vector<std::string>{});
      EXPECT_TRUE(std::filesystem::remove(root / "draft.toml"));
    } else {
      const std::string error = std::string("KorvexSessions::save_draft: the value of \"name\" must be String, not ") +
                                std::string(Variant::get_type_name(row.value.get_type())) + " " + LONGER_TEXT;
      EXPECT_EQ(answer, Variant(String(error.c_str()))) << answer.stringify().utf8().substr(0, 200);
      EXPECT_EQ(errors(), std::vector<std::string>{error});
      EXPECT_FALSE(std::filesystem::exists(root / "draft.toml"));
    }
  }
}

// A value holding itself, or nesting past 64 levels, ahead of a great many
// other parts is refused looking no further than the most, past the
// container it names: the refusal's processor time stays within 3 times
// that of the same parts without it (refused as too long to write) and of
// what goes ahead of them alone, each measured in the same run as the best
// of 3 rounds of 5, where looking through every part for an Object took 10
// to 50 times it. An Object met within the most is said first.
TEST_F(HandedValues, AValueHoldingItselfAheadOfManyPartsIsRefusedWithinTheMost) {
  using korvex_godot::engine_testing::freeing_text;
  using korvex_godot::engine_testing::nested;
  // After what `value` holds, a text just short of the most, then 300,000
  // Dictionaries of a number.
  const auto parts = [](Array value) {
    value.push_back(String(std::string(9999000, 'x').c_str()));
    for (int64_t i = 0; i < 300000; ++i) {
      Dictionary one;
      one[i] = i;
      value.push_back(one);
    }
    return value;
  };
  const auto refused = [&](const Array& value, const std::string& as) {
    Dictionary draft;
    draft["name"] = value;
    const std::string error = "KorvexSessions::save_draft: the value of \"name\" must be String, not Array " + as;
    korvex_godot::engine_testing::clear_output();
    const Variant answer = call_static("KorvexSessions", "save_draft", {draft, path("draft.toml")});
    EXPECT_EQ(answer, Variant(String(error.c_str()))) << answer.stringify().utf8().substr(0, 200);
    EXPECT_EQ(errors(), std::vector<std::string>{error});
    EXPECT_FALSE(std::filesystem::exists(root / "draft.toml"));
    return five_runs_cpu_time([&] { (void)call_static("KorvexSessions", "save_draft", {draft, path("draft.toml")}); });
  };
  const std::chrono::nanoseconds past = refused(parts(Array()), LONGER_TEXT);
  std::cout << "[ timing   ] 5 refusals of the parts alone: " << ms(past) << std::endl;
  Ref<RefCounted> text = freeing_text(0);
  // What goes ahead of the parts: the Array itself, a chain nested 70
  // levels, or the Array itself and an Object.
  enum class Ahead { itself, deep, itself_and_object };
  const auto ahead = [&](Ahead what) {
    Array value;
    if (what == Ahead::deep) {
      value.push_back(nested(70));
    } else {
      value.push_back(value);
    }
    if (what == Ahead::itself_and_object) value.push_back(Variant(static_cast<Object*>(text.ptr())));
    return value;
  };
  struct Row {
    const char* what;
    Ahead first;
    std::string as;
  };
  const Row rows[] = {
      {"holding itself", Ahead::itself, "holding itself"},
      {"nesting 70 levels", Ahead::deep, "nested deeper than 64 levels"},
      {"holding itself and an Object", Ahead::itself_and_object, "holding Object"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Array alone = ahead(row.first);
    Array whole = parts(ahead(row.first));
    const std::chrono::nanoseconds first = refused(alone, row.as);
    const std::chrono::nanoseconds spent = refused(whole, row.as);
    std::cout << "[ timing   ] 5 refusals of the parts " << row.what << ": " << ms(spent)
              << ", of what goes ahead alone " << ms(first) << std::endl;
    EXPECT_LT(spent, 3 * (past + first)) << "refused in " << ms(spent) << ", the parts alone in " << ms(past)
                                         << ", what goes ahead in " << ms(first);
    alone.clear();  // each lets go of itself
    whole.clear();
  }
  EXPECT_EQ(int64_t(text->get("asked")), 0);
}

// The engine writes a String, and a packed array, out in full each time it
// is held, where it holds only one of it, shared by all the values that hold
// it: an Array holding one text of a million characters a thousand times,
// built at the cost of one, would take the engine minutes and gigabytes to
// turn into text. Where a text or a list of texts is expected, a value whose
// text (each part each time it is held) would be longer than TEXT_CHARACTERS
// is refused as the wrong type, at once, the long text read once: the
// refused call costs less of its thread's time than the engine takes to
// write the long text out 4 times (a check costing what the value writes
// out would take hundreds of times that). The rows go from the smallest up
// (the first takes the engine a second or so to write out, the largest
// minutes), and the first one taken ends the case. Values of distinct
// parts, one long text, and a text held a few times (5 times, 5 million
// characters) are taken, their check costing no more than 4 times the
// engine's own text of them and a look at the long text.
TEST_F(HandedValues, AValueHoldingTheSameTextOverAndOverIsRefusedUnread) {
  const auto long_text = [](int64_t characters) { return String(std::string(size_t(characters), 'x')); };
  const auto held = [](const Variant& value, int times) {
    Array out;
    for (int i = 0; i < times; ++i) out.push_back(value);
    return out;
  };
  const String million = long_text(1000000);
  PackedStringArray texts_held;
  texts_held.resize(1000);
  for (int64_t i = 0; i < texts_held.size(); ++i) texts_held[i] = million;
  PackedStringArray thousand_texts;
  for (int i = 0; i < 1000; ++i) thousand_texts.push_back(String(std::to_string(i)) + long_text(1000));
  PackedByteArray bytes;
  bytes.resize(1000000);
  PackedFloat32Array floats;
  floats.resize(100000);
  Dictionary same_floats;
  for (int i = 0; i < 100; ++i) same_floats[i] = floats;
  Array keyed_by_the_text;
  for (int i = 0; i < 100; ++i) {
    Dictionary one;
    one[million] = i;
    keyed_by_the_text.push_back(one);
  }
  // The engine keeps one StringName of a text, which each path made of it
  // holds as its name.
  Array names_and_paths = held(StringName(million), 100);
  for (int i = 0; i < 100; ++i) names_and_paths.push_back(NodePath(million));

  const auto lines = [](const std::string& line) {
    Dictionary answer;
    answer["ok"] = false;
    answer["lines"] = korvex_godot::engine_testing::packed<PackedStringArray>({String(line.c_str())});
    return answer;
  };
  struct Row {
    const char* what;
    const char* method;
    Variant value;
  };
  // uninstall takes the value as the text of dirs' "routers", list_packages
  // as its list of folders; "typed" is list_packages as a script calls it
  // with a PackedStringArray it declared as one (a pointer call).
  const Row refused[] = {
      {"a text of 100,000 characters held 100 times", "uninstall", held(long_text(100000), 100)},
      {"a text of a million characters held 1,000 times", "uninstall", held(million, 1000)},
      {"the same, as a list of texts", "list_packages", held(million, 1000)},
      {"a PackedStringArray holding the text 1,000 times", "list_packages", texts_held},
      {"the same, in a script's typed call", "typed", texts_held},
      {"a PackedStringArray of 1,000 texts held 10,000 times", "list_packages", held(thousand_texts, 10000)},
      {"a PackedByteArray of a million held 1,000 times", "uninstall", held(bytes, 1000)},
      {"a PackedFloat32Array of 100,000 as the value of 100 keys", "uninstall", same_floats},
      {"100 Dictionaries keyed by the text", "uninstall", keyed_by_the_text},
      {"a StringName of the text and 100 NodePaths of it, 100 times each", "uninstall", names_and_paths},
  };
  // The processor time of the thread: the least of three runs of each piece
  // of work, taken in turns.
  const auto cpu_times = [](const std::vector<std::function<void()>>& work) {
    std::vector<std::chrono::nanoseconds> best(work.size(), std::chrono::nanoseconds::max());
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < work.size(); ++i) {
        const auto started = korvex_testing::thread_cpu_time();
        work[i]();
        best[i] = std::min(best[i], korvex_testing::thread_cpu_time() - started);
      }
    }
    return best;
  };
  const auto seconds = [](std::chrono::nanoseconds t) { return std::to_string(double(t.count()) / 1e9) + " s"; };
  // What the engine's text of the long text, held once, costs; held 4
  // times, it may cost 4 times that and be taken.
  const Variant once = held(million, 1);
  const auto one_look = cpu_times({[&] { (void)once.stringify(); }})[0];
  const auto most_taken = 4 * one_look;
  std::cout << "[ timing   ] the engine's text of the long text once: " << seconds(one_look) << std::endl;

  const Ref<RefCounted> typed = korvex_godot::engine_testing::script_object(R"(extends RefCounted
func list(folders: PackedStringArray, dirs: Dictionary, tools: String) -> Array:
	return KorvexContent.list_packages(folders, PackedStringArray(), dirs, tools)
)");
  ASSERT_TRUE(typed.is_valid());
  const auto call = [&](const Row& row) {
    const std::string method = row.method;
    Dictionary folders = dirs();
    if (method == "uninstall") folders["routers"] = row.value;
    if (method == "typed") return typed->call("list", row.value, folders, path("missing/tools"));
    return method == "list_packages" ? call_static("KorvexContent", "list_packages",
                                                   {row.value, PackedStringArray(), folders, path("missing/tools")})
                                     : call_static("KorvexContent", "uninstall", {"nope", folders});
  };
  for (const Row& row : refused) {
    SCOPED_TRACE(row.what);
    const bool list = std::string(row.method) != "uninstall";
    const std::string error = std::string("KorvexContent::") + (list ? "list_packages" : row.method) +
                              (list ? ": argument 1 (folders) must be PackedStringArray, not "
                                    : ": the value of \"routers\" must be String, not ") +
                              Variant::get_type_name(row.value.get_type()) + " " + LONGER_TEXT;
    korvex_godot::engine_testing::clear_output();
    const Variant answer = call(row);
    ASSERT_EQ(answer, list ? Variant(Array()) : Variant(lines(error))) << answer.stringify().utf8().substr(0, 200);
    EXPECT_EQ(errors(), std::vector<std::string>{error});
    const auto spent = cpu_times({[&] { (void)call(row); }})[0];
    std::cout << "[ timing   ] refused " << row.what << ": " << seconds(spent) << std::endl;
    EXPECT_LT(spent, most_taken) << "refused in " << seconds(spent) << ", where the text 4 times takes "
                                 << seconds(most_taken);
  }

  Array distinct;
  for (int i = 0; i < 100000; ++i) distinct.push_back(String(("text " + std::to_string(i)).c_str()));
  PackedByteArray bytes_once;
  bytes_once.resize(1000000);
  const Row taken[] = {
      {"the text of a million characters", "uninstall", million},
      {"the text held 4 times", "uninstall", held(million, 4)},
      {"the text held 5 times", "uninstall", held(million, 5)},
      {"a short text held 5 times", "uninstall", held(String("abc"), 5)},
      {"a list of 100,000 distinct texts", "uninstall", distinct},
      {"the same, as a list of texts", "list_packages", distinct},
      {"the same, in a script's typed call", "typed", PackedStringArray(Variant(distinct))},
      {"a PackedByteArray of a million", "uninstall", bytes_once},
  };
  for (const Row& row : taken) {
    SCOPED_TRACE(row.what);
    korvex_godot::engine_testing::clear_output();
    const Variant answer = call(row);
    EXPECT_EQ(answer, std::string(row.method) == "uninstall" ? Variant(lines("no installed package `nope`"))
                                                             : Variant(Array()));
    EXPECT_EQ(errors(), std::vector<std::string>{});
    // The check, beside the engine's own text of the same value, costs no
    // more than 4 times that text and a look at the long one (the check
    // runs in the library, which a test build may sanitize, the text in the
    // engine).
    const auto times = cpu_times({[&] { (void)row.value.stringify(); }, [&] { (void)checked_text(row.value); }});
    std::cout << "[ timing   ] " << row.what << ": the engine's text " << seconds(times[0]) << ", checked "
              << seconds(times[1]) << std::endl;
    EXPECT_LT(times[1] - times[0], 4 * times[0] + one_look)
        << "checked in " << seconds(times[1]) << ", where the text takes " << seconds(times[0]);
  }
}

// What a game hands where a text is expected is taken or refused by its text
// as the engine writes it, against one most (TEXT_CHARACTERS), whatever it
// repeats: ordinary values, a list of Dictionaries of a few texts, one word
// held 10,000 times in a list or a PackedStringArray (filled with the same
// text or split into texts of their own), a long text held 5 times, 1,900
// keys sharing one text, whose texts the engine writes in milliseconds, are
// taken; a value whose text the engine would write in minutes is refused,
// whatever it repeats or not: Callables or Signals naming one long method or
// signal, floats written out in full, transforms of 3.4e38. Through the
// methods a game calls: KorvexContent.uninstall (the value of its folders'
// "routers"), KorvexContent.list_packages in a dynamic call and in a
// script's typed one, KorvexLua's only_addons and its set_sources (an
// addon's name). Each taken value's text is printed beside the time the
// engine takes to write it; each refusal takes less of its thread's time
// than a tenth of what the engine takes to write a text of the most, at the
// rate measured in the same run on the list of Dictionaries.
TEST_F(HandedValues, AValueIsTakenOrRefusedByItsTextAsTheEngineWritesIt) {
  const Ref<RefCounted> script = korvex_godot::engine_testing::script_object(R"(extends RefCounted
func callables(count: int, length: int) -> Array:
	var name := "m".repeat(length)
	var out := []
	for i in count:
		out.append(Callable(self, name))
	return out

func signals(count: int, length: int) -> Array:
	var name := "s".repeat(length)
	var out := []
	for i in count:
		out.append(Signal(self, name))
	return out

func filled(count: int, text: String) -> PackedStringArray:
	var out := PackedStringArray()
	out.resize(count)
	out.fill(text)
	return out

func split(count: int, text: String) -> PackedStringArray:
	return ",".join(filled(count, text)).split(",")

func list(folders: PackedStringArray, dirs: Dictionary, tools: String) -> Array:
	return KorvexContent.list_packages(folders, PackedStringArray(), dirs, tools)
)");
  ASSERT_TRUE(script.is_valid());
  const auto held = [](const Variant& value, int times) {
    Array out;
    for (int i = 0; i < times; ++i) out.push_back(value);
    return out;
  };
  const String type("type"), state("state"), faction("faction"), ai("ai");
  const String enemy("enemy"), idle("idle"), monsters("monsters"), aggressive("aggressive");
  Array entities;
  for (int i = 0; i < 1425; ++i) {
    Dictionary entity;
    entity[type] = enemy;
    entity[state] = idle;
    entity[faction] = monsters;
    entity[ai] = aggressive;
    entities.push_back(entity);
  }
  const String word("goblins");
  PackedStringArray words;
  for (int i = 0; i < 10000; ++i) words.push_back(word);
  const String shared(std::string(32, 'k'));
  Dictionary keyed;
  for (int64_t i = 0; i < 1900; ++i) keyed[i] = shared;
  PackedFloat64Array floats;
  floats.resize(1000000);
  for (int64_t i = 0; i < floats.size(); ++i) floats[i] = 1.7976931348623157e308;
  const Vector3 far(3.4e38f, 3.4e38f, 3.4e38f);
  const Array transforms = held(Transform3D(Basis(far, far, far), far), 300000);
  const Variant callables = script->call("callables", 1000, 1000000);
  const Variant signals = script->call("signals", 100, 1000000);

  Object* lua = instantiate("KorvexLua");
  ASSERT_NE(lua, nullptr);
  struct Row {
    const char* what;
    const char* how;  // uninstall, list_packages, typed, only_addons, sources
    Variant value;
    bool taken;
  };
  const Row rows[] = {
      {"1,425 entity Dictionaries", "uninstall", entities, true},
      {"a 7-character word held 10,000 times", "list_packages", held(word, 10000), true},
      {"the same in a PackedStringArray", "typed", words, true},
      {"the same, as the names of addons", "only_addons", held(word, 10000), true},
      {"the same, as an addon's name", "sources", held(word, 10000), true},
      {"13,108 copies of a 5-character text, filled", "list_packages", script->call("filled", 13108, "abcde"), true},
      {"the same, split", "typed", script->call("split", 13108, "abcde"), true},
      {"a 13,108-character text held 5 times", "uninstall", held(String(std::string(13108, 'x')), 5), true},
      {"1,900 integer keys sharing a 32-character text", "uninstall", keyed, true},
      {"1,000 Callables naming one method of 1,000,000 characters", "uninstall", callables, false},
      {"the same, as a list of texts", "list_packages", callables, false},
      {"the same, as the names of addons", "only_addons", callables, false},
      {"100 Signals of one name of 1,000,000 characters", "uninstall", signals, false},
      {"the same, as an addon's name", "sources", signals, false},
      {"a million floats of 1.7976931348623157e308", "uninstall", floats, false},
      {"300,000 transforms of 3.4e38", "uninstall", transforms, false},
      {"a PackedStringArray of 1,000 texts of 1,000,000 characters", "typed",
       script->call("filled", 1000, String(std::string(1000000, 'y'))), false},
  };
  const auto lines = [](const std::string& line) {
    Dictionary answer;
    answer["ok"] = false;
    answer["lines"] = korvex_godot::engine_testing::packed<PackedStringArray>({String(line.c_str())});
    return answer;
  };
  // The call, and the answer it gives when it takes the value.
  const auto call = [&](const Row& row) {
    const std::string how = row.how;
    Dictionary folders = dirs();
    if (how == "uninstall") {
      folders["routers"] = row.value;
      return call_static("KorvexContent", "uninstall", {"nope", folders});
    }
    if (how == "list_packages")
      return call_static("KorvexContent", "list_packages",
                         {row.value, PackedStringArray(), folders, path("missing/tools")});
    if (how == "typed") return script->call("list", row.value, folders, path("missing/tools"));
    if (how == "only_addons") {
      lua->set("only_addons", PackedStringArray());
      lua->set("only_addons", row.value);
      return Variant(PackedStringArray(lua->get("only_addons")).size());
    }
    Dictionary source;
    source["name"] = row.value;
    source["source"] = "";
    lua->call("set_sources", held(source, 1));
    return Variant();
  };
  const auto taken_answer = [&](const Row& row) {
    const std::string how = row.how;
    if (how == "uninstall") return Variant(lines("no installed package `nope`"));
    if (how == "list_packages" || how == "typed") return Variant(Array());
    if (how == "only_addons") return Variant(PackedStringArray(row.value).size());
    return Variant();
  };
  const auto refusal = [](const Row& row) {
    const std::string how = row.how,
                      got = std::string(Variant::get_type_name(row.value.get_type())) + " " + LONGER_TEXT;
    if (how == "uninstall") return "KorvexContent::uninstall: the value of \"routers\" must be String, not " + got;
    if (how == "list_packages" || how == "typed")
      return "KorvexContent::list_packages: argument 1 (folders) must be PackedStringArray, not " + got;
    if (how == "only_addons")
      return "KorvexLua::set_only_addons: argument 1 (only_addons) must be PackedStringArray, not " + got;
    return "KorvexLua::set_sources: the value of \"name\" must be String, not " + got;
  };
  const auto ms = [](std::chrono::nanoseconds t) { return std::to_string(double(t.count()) / 1e6) + " ms"; };
  // The engine's rate of writing, and what it takes to write a text of the most at that rate.
  const auto started = korvex_testing::thread_cpu_time();
  const int64_t entities_text = Variant(entities).stringify().length();
  const auto engine_writes = korvex_testing::thread_cpu_time() - started;
  const auto most_written = engine_writes * int64_t(TEXT_CHARACTERS) / entities_text;
  std::cout << "[ timing   ] the engine writes the text of the most in " << ms(most_written) << std::endl;
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.what) + ", " + row.how);
    korvex_godot::engine_testing::clear_output();
    const auto before = korvex_testing::thread_cpu_time();
    const Variant answer = call(row);
    const auto spent = korvex_testing::thread_cpu_time() - before;
    if (row.taken) {
      const auto writing = korvex_testing::thread_cpu_time();
      const int64_t characters = row.value.stringify().length();
      const auto written = korvex_testing::thread_cpu_time() - writing;
      std::cout << "[ taken    ] " << row.what << " (" << row.how << "): " << characters
                << " characters, the engine's str() in " << ms(written) << ", the call in " << ms(spent) << std::endl;
      EXPECT_LE(uint64_t(characters), TEXT_CHARACTERS);
      EXPECT_EQ(answer, taken_answer(row)) << answer.stringify().utf8().substr(0, 200);
      EXPECT_EQ(errors(), std::vector<std::string>{});
    } else {
      std::cout << "[ refused  ] " << row.what << " (" << row.how << ") in " << ms(spent) << std::endl;
      EXPECT_EQ(errors(), std::vector<std::string>{refusal(row)});
      EXPECT_LT(spent, most_written / 10) << "refused in " << ms(spent);
    }
  }
  lua->call("free");
}

}  // namespace
