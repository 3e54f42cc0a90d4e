// The paths a script hands the engine classes, when what stands there isn't
// a plain file: the classes that read a file whole (a draft, a scenario, a
// router, device templates) refuse a pipe, a device or a socket at once and
// in one sentence, whether another program holds the pipe open or a device
// can't even be opened; `pin` refuses a record that is a link or anything but
// a plain file before it makes anything beside it; `record_to` refuses a
// link, a device, a pipe, a socket or an address, and makes the missing
// folders of a path. Every call runs under a deadline that turns a wait on
// a pipe into a failure instead of a hang.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "godot/binding.hpp"
#include "godot/engine.hpp"
#include "in_engine.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"

namespace {

namespace fs = std::filesystem;
using godot::Array;
using godot::Dictionary;
using godot::Object;
using godot::PackedStringArray;
using godot::Ref;
using godot::RefCounted;
using godot::String;
using godot::Variant;
using korvex_godot::engine_testing::call_static;
using korvex_testing::Special;

constexpr const char* NOT_PLAIN = ": it isn't a plain file";

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> texts(const Variant& v) {
  std::vector<std::string> out;
  for (const String& s : PackedStringArray(v)) out.push_back(s.utf8());
  return out;
}

// What a case plants at a path: a link, a folder, or what plant makes.
using Planting = std::function<korvex::Result<korvex_testing::Planted, std::string>(const fs::path&)>;

struct PlantedCase {
  const char* what;
  Planting make;
  std::string refusal;  // after the path
};

Planting link_to(fs::path to) {
  return [to](const fs::path& path) -> korvex::Result<korvex_testing::Planted, std::string> {
    std::error_code error;
    fs::create_symlink(to, path, error);
    if (error) return korvex::Err{error.message()};
    return korvex_testing::Planted();
  };
}

// Every kind plant makes, each refused with `refusal`.
void add_specials(std::vector<PlantedCase>& cases, const std::string& refusal) {
  for (const Special kind : korvex_testing::EVERY_SPECIAL) {
    cases.push_back({korvex_testing::special_name(kind).data(),
                     [kind](const fs::path& path) { return korvex_testing::plant(kind, path); }, refusal});
  }
}

// Plants each case at `name` in a folder of its own and calls `call` on it:
// the call must answer the case's refusal after the path, without waiting,
// and nothing may be made beside what was planted; `also` checks more.
void expect_each_refused(const std::vector<PlantedCase>& cases, const char* name, const char* call_name,
                         const std::function<std::string(const fs::path&)>& call,
                         const std::function<void(const PlantedCase&, const fs::path&)>& also = {}) {
  for (const PlantedCase& c : cases) {
    const fs::path folder = korvex_testing::scratch_folder("engine-paths-planted");
    const fs::path path = folder / name;
    auto planted = c.make(path);
    if (!planted) {
      std::cout << c.what << " not made here: " << planted.error() << "\n";
      continue;
    }
    std::string answer;
    EXPECT_TRUE(planted->returns_unaided([&] { answer = call(path); })) << call_name << " waited on " << c.what;
    EXPECT_EQ(answer, path.string() + c.refusal) << call_name << ": " << c.what;
    EXPECT_EQ(names_in(folder), std::vector<std::string>{name}) << call_name << ": " << c.what << ": made beside it";
    if (also) also(c, path);
  }
}

class EnginePaths : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    for (const fs::path& folder : {routers, tools, scenarios, devices, addons}) fs::create_directories(folder);
  }

  String dir(const fs::path& path) const { return String(path.string()); }

  Dictionary content_dirs(const fs::path& record) const {
    Dictionary dirs;
    dirs["routers"] = dir(routers);
    dirs["scenarios"] = dir(scenarios);
    dirs["addons"] = dir(addons);
    dirs["devices"] = dir(devices);
    dirs["record"] = dir(record);
    dirs["feed_dir"] = dir(root / "feed");
    dirs["hubs"] = PackedStringArray();
    return dirs;
  }

  const fs::path root = korvex_testing::scratch_folder("engine-paths");
  const fs::path routers = root / "routers";
  const fs::path tools = root / "tools";
  const fs::path scenarios = root / "scenarios";
  const fs::path devices = root / "devices";
  const fs::path addons = root / "addons";
  korvex_testing::ScopedVariable local{"LOCALAPPDATA", (root / "appdata").string()};
};

// A call of a class given the path, and what it answers for something there
// that isn't a plain file.
struct PathCall {
  const char* name;
  std::function<std::string(const fs::path&)> call;
  std::function<std::string(const fs::path&)> refusal;
};

TEST_F(EnginePaths, WhatIsReadWholeIsAPlainFileAndNothingElseIsWaitedOn) {
  Ref<RefCounted> studio = korvex_godot::engine_testing::instantiate_counted<RefCounted>("KorvexStudio");
  const auto sessions = [](const char* method, std::vector<Variant> args) {
    return call_static("KorvexSessions", method, args);
  };
  const auto said = [](const fs::path& path) { return path.string() + NOT_PLAIN; };
  const std::vector<PathCall> calls = {
      // A draft that can't be read loads as no draft, as a broken one does.
      {"KorvexSessions.load_draft",
       [&](const fs::path& p) { return std::to_string(Dictionary(sessions("load_draft", {dir(p)})).size()); },
       [](const fs::path&) { return std::string("0"); }},
      {"KorvexSessions.save_devices",
       [&](const fs::path& p) {
         return String(sessions("save_devices", {dir(p), Array()})).utf8();
       },
       said},
      {"KorvexSessions.plan_scenario",
       [&](const fs::path& p) {
         const auto problems =
             texts(Dictionary(sessions("plan_scenario", {dir(p), dir(routers), dir(tools)}))["problems"]);
         return problems.empty() ? std::string() : problems[0];
       },
       said},
      // The list takes plain files only: the one there isn't listed.
      {"KorvexSessions.list_scenarios",
       [&](const fs::path& p) {
         Array list = sessions("list_scenarios", {dir(p.parent_path()), dir(routers), dir(tools)});
         if (list.size() != 1) return "listed " + std::to_string(list.size());
         const auto problems = texts(Dictionary(list[0])["problems"]);
         return problems.empty() ? std::string() : problems[0];
       },
       [](const fs::path&) { return std::string("listed 0"); }},
      {"KorvexStudio.open", [&](const fs::path& p) { return String(studio->call("open", dir(p))).utf8(); }, said},
  };
  std::string unmade;
  for (const Special kind : korvex_testing::EVERY_SPECIAL) {
    const std::string what(korvex_testing::special_name(kind));
    for (const PathCall& c : calls) {
      const fs::path folder = korvex_testing::scratch_folder("engine-paths-read");
      const fs::path path = folder / "scenario.toml";
      auto planted = korvex_testing::plant(kind, path);
      if (!planted) {
        unmade += "\n" + planted.error();
        break;
      }
      std::string answer;
      EXPECT_TRUE(planted->returns_unaided([&] { answer = c.call(path); })) << c.name << " waited on " << what;
      EXPECT_EQ(answer, c.refusal(path)) << c.name << ": " << what;
      EXPECT_EQ(names_in(folder), std::vector<std::string>{"scenario.toml"}) << c.name << ": " << what;
    }
    // Device templates: the one that isn't a plain file is named, and the
    // others load.
    const fs::path folder = korvex_testing::scratch_folder("engine-paths-devices");
    write(folder / "lamp.lua", "--- device: Lamp\nlog(1)\n");
    auto planted = korvex_testing::plant(kind, folder / "door.lua");
    if (!planted) continue;
    korvex_godot::engine_testing::clear_output();
    Array templates;
    EXPECT_TRUE(planted->returns_unaided([&] { templates = sessions("device_templates", {dir(folder)}); }))
        << "device_templates waited on " << what;
    EXPECT_EQ(templates.size(), 1) << what;
    EXPECT_EQ(korvex_godot::engine_testing::output_lines(korvex_godot::engine_testing::Kind::WARNING),
              std::vector<std::string>{"[devices] door.lua: it isn't a plain file"})
        << what;
    korvex_godot::engine_testing::clear_output();
  }
  if (!unmade.empty()) GTEST_SKIP() << "not made here:" << unmade;
}

// The installed packages' record: a link there is never followed, and only a
// plain file (or nothing yet) is the record; anything else is refused before
// anything is made beside it (a lock, a journal) and stays as it was.
TEST_F(EnginePaths, PinRefusesARecordThatIsALinkOrNoPlainFileAndMakesNothingBesideIt) {
  const auto pin = [&](const fs::path& record) {
    return String(call_static("KorvexContent", "pin", {String("farm"), true, content_dirs(record)})).utf8();
  };
  const fs::path elsewhere = korvex_testing::scratch_folder("engine-paths-elsewhere");
  write(elsewhere / "installed.toml", "[[package]]\nid = \"farm\"\n");
  std::vector<PlantedCase> cases = {
      {"a link to a record elsewhere", link_to(elsewhere / "installed.toml"),
       ": it is a link or a junction, which Korvex never follows"},
      {"a link to nothing", link_to(elsewhere / "none.toml"),
       ": it is a link or a junction, which Korvex never follows"},
      {"a folder",
       [](const fs::path& record) -> korvex::Result<korvex_testing::Planted, std::string> {
         fs::create_directories(record);
         return korvex_testing::Planted();
       },
       NOT_PLAIN},
  };
  add_specials(cases, NOT_PLAIN);
  expect_each_refused(cases, "installed.toml", "pin", pin);
  EXPECT_EQ(read(elsewhere / "installed.toml"), "[[package]]\nid = \"farm\"\n");
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"installed.toml"});
}

// A recording goes only to a plain file: a link at the path (wherever it
// leads), a device, a pipe or a socket is refused and stays as it was, and
// nothing is made beside it; an address is no path. The missing folders of
// a path are made, in the engine's own folders as anywhere.
TEST_F(EnginePaths, RecordToWritesOnlyAPlainFileAndMakesTheFoldersOfItsPath) {
  Object* view = korvex_godot::engine_testing::instantiate("KorvexGuestView");
  const auto record_to = [&](const std::string& path) { return String(view->call("record_to", String(path))).utf8(); };
  const fs::path elsewhere = korvex_testing::scratch_folder("engine-paths-recording-elsewhere");
  write(elsewhere / "notes.txt", "someone else's");

  const std::string over_a_link =
      ": it is a link or a junction; a recording is written only as a plain file, never over a link";
  const std::string not_plain =
      ": it isn't a plain file (a device, a pipe or a socket); a recording is written only as a plain file";
  std::vector<PlantedCase> cases = {
      {"a link to a file elsewhere", link_to(elsewhere / "notes.txt"), over_a_link},
      {"a link to the engine's output, as /dev/stdout is", link_to("/proc/self/fd/1"), over_a_link},
      {"a link to nothing", link_to(elsewhere / "none.korvexrec"), over_a_link},
  };
  add_specials(cases, not_plain);
  expect_each_refused(
      cases, "session.korvexrec", "record_to", [&](const fs::path& path) { return record_to(path.string()); },
      [&](const PlantedCase& c, const fs::path& path) {
        EXPECT_EQ(int64_t(view->call("stop_recording")), -1) << c.what;
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(path))) << c.what << " was replaced by a file";
      });
  EXPECT_EQ(read(elsewhere / "notes.txt"), "someone else's");
  EXPECT_EQ(names_in(elsewhere), std::vector<std::string>{"notes.txt"});

  // An address: refused, and nothing made for its text.
  const fs::path here = fs::current_path();
  for (const std::string address : {"http://127.0.0.1:1/x", "http://127.0.0.1:1/sessions/deep/x.korvexrec"}) {
    EXPECT_EQ(record_to(address),
              address + ": it is an address, not a file path; a recording is written only to a file");
  }
  EXPECT_FALSE(fs::exists(here / "http:"));

  // Missing folders, however many, are made; in user:// too.
  const fs::path deep = root / "recordings" / "2024" / "june" / "first.korvexrec";
  EXPECT_EQ(record_to(deep.string()), "");
  EXPECT_EQ(int64_t(view->call("stop_recording")), 0);
  EXPECT_TRUE(fs::is_regular_file(deep));
  const String in_user = "user://engine_paths_recordings/deeper/first.korvexrec";
  const fs::path user_file = godot::ProjectSettings::get_singleton()->globalize_path(in_user).utf8();
  fs::remove_all(user_file.parent_path().parent_path());
  EXPECT_EQ(record_to(in_user.utf8()), "");
  EXPECT_EQ(int64_t(view->call("stop_recording")), 0);
  EXPECT_TRUE(fs::is_regular_file(user_file)) << user_file;
  fs::remove_all(user_file.parent_path().parent_path());
  EXPECT_TRUE(errors().empty()) << ::testing::PrintToString(errors());
  Object::free_object(view);
}

}  // namespace
