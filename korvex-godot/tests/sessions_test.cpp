// KorvexSessions called as the project's scripts call it: through the
// engine's ClassDB inside the engine, on a fixture tree of routers, games,
// scenarios and addons made for each test in a scratch folder, with the user data folder
// (LOCALAPPDATA) and HOME inside it. Games are this test's child program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "godot/engine.hpp"
#include "godot/binding.hpp"
#include "in_engine.hpp"
#include "korvex/base/system.hpp"
#include "korvex/godot/classes.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/platform/error.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/kernel_thread.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"
#include "support/process_census.hpp"

using namespace godot;
namespace fs = std::filesystem;

namespace {

#ifdef _WIN32
// Suffix of a program's file name. The copy in the tools folder, the echo router's texts and
// several expectations are built with this one constant, so they name the same file on either
// platform.
constexpr const char* EXE = ".exe";
#else
constexpr const char* EXE = "";
#endif

// Missing parent folders are made first, so a fixture can name a deep path straight away. Binary
// mode keeps "\n" as one byte on Windows too, which the tests that compare a file's bytes with
// read() rely on. An existing file is replaced, and the temporary stream closes at the end of its
// statement, so the text is on disk when this returns.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Gives the file's bytes unchanged, for exact comparisons. A file that can't be opened reads as an
// empty string, the same as an empty file, so a test that must tell the two apart asks fs::exists
// as well.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// TOML's basic string of a path (backslashes of Windows paths escaped).
std::string quoted(const fs::path& path) {
  // generic_string writes the separators as forward slashes, so what is left to escape is a quote
  // or a backslash that belongs to a name. A folder called a"b comes out as a\"b between the outer
  // quotes.
  std::string out = "\"";
  for (char c : path.generic_string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Keeps the order in which entries() gives the keys. Comparing the result with a vector therefore
// pins the order of a dictionary's keys as well as their names, and a new key must be added to the
// expectation at its own place.
std::vector<std::string> keys_of(const Dictionary& d) {
  std::vector<std::string> keys;
  for (auto& [k, v] : d.entries()) keys.push_back(String(k).utf8());
  return keys;
}

// Turns a packed string array held in a Variant into plain UTF-8 strings, so gtest can compare a
// whole list at once and print both sides when they differ.
std::vector<std::string> texts(const Variant& v) {
  std::vector<std::string> out;
  for (auto& s : PackedStringArray(v)) out.push_back(s.utf8());
  return out;
}

using korvex_godot::engine_testing::Kind;
using korvex_godot::engine_testing::output_lines;

// Every test gets its own instance, so its folders, environment and router files are built afresh
// and a test may change or delete them freely. The paths and the variables are set while the
// members are constructed; the files follow in SetUp, once the base class has done its part.
class Sessions : public korvex_godot::engine_testing::InEngine {
 protected:
  void SetUp() override {
    InEngine::SetUp();
    make_tree();
  }

  // The routers: two games started from the tools folder (their detection
  // path is the tools folder's program), one that needs setup, one whose game
  // isn't on this PC, and one builtin.
  void make_tree() {
    // The tools folder must exist by now, because copy_file doesn't create parents; made_tools
    // below saw to that. This copy is what the echo router detects and launches, and what the
    // running check finds by its name.
    fs::copy_file(KORVEX_ARGS_CHILD, tools / (std::string("args_child") + EXE));
    // The content is no working program and no test starts it. Writing it creates the folder
    // games/Needs, which is the detection path of the needs router, so that game counts as found.
    write(root / "games" / "Needs" / "Needs.exe", "MZ");
    // The launch passes the path of args.bin first and then settings a to d, so the child can
    // record what it received. The settings speed, fog and pick aren't part of the launch and
    // serve the catalogue test; pick draws its choices from the block's own "mobs" content. The
    // order of the settings matters, since that test reaches them by index.
    write(
        routers / "echo" / "router.toml",
        "[router]\nid = \"echo\"\nname = \"Echo\"\nversion = \"1.0\"\ngame_exe = \"args_child" + std::string(EXE) +
            "\"\n[router.units]\nlength = \"cm\"\nup_axis = \"y\"\n"
            "[router.detect]\npaths = [\"{tools}/args_child" +
            EXE +
            "\"]\n"
            "[router.launch]\nexe = \"{tools}/args_child" +
            EXE +
            "\"\n"
            "args = [" +
            quoted(root / "args.bin") +
            ", \"{setting.a}\", \"{setting.b}\", \"{setting.c}\", \"{setting.d}\"]\n"
            "[router.anticheat]\nname = \"Guard\"\noff_mode = \"-nocheat\"\nprocesses = [\"guard.exe\"]\nmodules = []\n"
            "[[block]]\nid = \"echo.world\"\nname = \"Echo World\"\nkind = \"world\"\ngives = [\"collision\"]\n"
            "cost = { ram_gb = 2 }\n"
            "[[block.setting]]\nid = \"a\"\nname = \"A\"\nkind = \"text\"\ndefault = \"\"\n"
            "[[block.setting]]\nid = \"b\"\nname = \"B\"\nkind = \"text\"\ndefault = \"\"\n"
            "[[block.setting]]\nid = \"c\"\nname = \"C\"\nkind = \"text\"\ndefault = \"\"\n"
            "[[block.setting]]\nid = \"d\"\nname = \"D\"\nkind = \"text\"\ndefault = \"\"\n"
            "[[block.setting]]\nid = \"speed\"\nname = \"Speed\"\nkind = \"number\"\ndefault = 1.5\n"
            "[[block.setting]]\nid = \"fog\"\nname = \"Fog\"\nkind = \"toggle\"\ndefault = true\n"
            "[[block.setting]]\nid = \"pick\"\nname = \"Pick\"\nkind = \"choice\"\n"
            "choices_from = \"mobs\"\n"
            "[[block.content]]\nwhat = \"mobs\"\nfile = \"{game}/mobs.txt\"\nkeys = \"*\"\n");
    // Echo is detected in the tools folder, so {game} means that folder and this is the file its
    // "mobs" content reads. The lines are in reverse order on purpose: the catalogue is expected
    // to give x before y.
    write(tools / "mobs.txt", "y\nx\n");
    // The setup recipe copies this file into the game's folder, and installed_when looks for it
    // there. Until the copy is made the game's status is "Needs setup"; removing this source is
    // how a later test makes a setup fail.
    write(routers / "needs" / "kit.txt", "kit");
    write(routers / "needs" / "router.toml",
          "[router]\nid = \"needs\"\nname = \"Needs\"\nversion = \"2.0\"\n"
          "[router.units]\nlength = \"m\"\nup_axis = \"y\"\n"
          "[router.detect]\npaths = [" +
              quoted(root / "games" / "Needs") +
              "]\n"
              "[router.setup]\ninstalled_when = \"{game}/kit.txt\"\n"
              "[[router.setup.step]]\ncopy = \"{router}/kit.txt\"\nto = \"{game}/kit.txt\"\n"
              "[[block]]\nid = \"needs.hero\"\nname = \"Needs Hero\"\nkind = \"character\"\nneeds = [\"collision\"]\n");
    // Its detection path is a folder that is never created, so the game stays "Not installed". Its
    // content file starts with {game}, which can't be resolved without a game folder and gives the
    // catalogue test its problem text.
    write(routers / "absent" / "router.toml",
          "[router]\nid = \"absent\"\nname = \"Absent\"\nversion = \"1\"\n"
          "[router.units]\nlength = \"m\"\nup_axis = \"y\"\n"
          "[router.detect]\npaths = [" +
              quoted(root / "nowhere") +
              "]\n"
              "[[block]]\nid = \"absent.npcs\"\nname = \"Absent NPCs\"\nkind = \"npc_group\"\n"
              "[[block.content]]\nwhat = \"npcs\"\nfile = \"{game}/npcs.txt\"\nkeys = \"*\"\n");
    // With the builtin protocol there is no game to detect and nothing to launch. Its block still
    // counts: it is listed in the catalogue, and its 0.5 GB goes into the memory figure of a
    // scenario that uses it.
    write(routers / "host" / "router.toml",
          "[router]\nid = \"host\"\nname = \"Host\"\nversion = \"1\"\n"
          "[router.units]\nlength = \"m\"\nup_axis = \"y\"\n[router.link]\nprotocol = \"builtin\"\n"
          "[[block]]\nid = \"host.sky\"\nname = \"Sky\"\nkind = \"system\"\ncost = { ram_gb = 0.5 }\n");
    // The four values are ones that get damaged easily on a command line: a space, double quotes,
    // a backslash at the very end and an empty argument. The single-quoted TOML strings take
    // quotes and backslashes literally, so the file holds the same characters the program must
    // receive.
    write(scenarios / "echo.toml",
          "[scenario]\nname = \"Echo\"\ndescription = \"d\"\n[experience]\ntitle = \" \"\n"
          "[[block]]\nuse = \"echo.world\"\n"
          "settings = { a = \"two words\", b = 'say \"hi\"', c = 'ends here\\', d = \"\" }\n"
          "[[block]]\nuse = \"host.sky\"\n");
    // needs.hero needs collision and echo.world gives it, so the wiring is satisfied and the one
    // problem left to report is that the game Needs isn't set up.
    write(scenarios / "needs.toml",
          "[scenario]\nname = \"Needs\"\n[[block]]\nuse = \"echo.world\"\n[[block]]\nuse = \"needs.hero\"\n");
    // The table header isn't closed, so the file can't be parsed. Listing must still show it,
    // loading it must give an empty draft, and saving devices into it must leave these bytes as
    // they are.
    write(scenarios / "broken.toml", "[scenario\n");
    // Device templates: two that load (listed by name, not by file) and one
    // without its header line.
    write(devices / "lamp.lua",
          "--- device: Lamp\n--- about: lights the area\n--- setting: radius = 3\n--- setting: on = true\n"
          "--- setting: label = \"hi\"\n--- area: radius\nlog(Device.id)\n");
    // By file name zdoor comes after lamp, while by device name Door comes before Lamp. The order
    // of the returned list therefore shows which of the two it was sorted by.
    write(devices / "zdoor.lua", "--- device: Door\nlog(1)\n");
    write(devices / "headless.lua", "log(2)\n");
  }

  // Leaves out the call error, which suits calls with the right number of arguments. Tests that
  // pass a wrong count use call_static directly and hand it an error to fill.
  static Variant call(const char* method, std::vector<Variant> args) {
    return korvex_godot::engine_testing::call_static("KorvexSessions", method, args);
  }
  // Used for files as well as folders; it turns a path into the String the methods take.
  String dir(const fs::path& path) const { return String(path.string()); }

  // Members are initialised in the order they are declared, so root must stay first: the folders,
  // the environment variables and made_tools below are all derived from it. With both user folders
  // inside root, journals, settings and reports land in the scratch tree, where tests plant them
  // and read them back.
  const fs::path root = korvex_testing::scratch_folder("sessions");
  const fs::path routers = root / "program" / "routers";
  const fs::path tools = root / "tools";
  const fs::path scenarios = root / "scenarios";
  const fs::path devices = root / "devices";
  korvex_testing::ScopedVariable local{"LOCALAPPDATA", (root / "appdata").string()};
  korvex_testing::ScopedVariable home{"HOME", (root / "home").string()};
  korvex_testing::ScopedVariable xdg{"XDG_DATA_HOME", std::nullopt};
  // Creates the folder while the fixture is constructed, since make_tree copies a program into it
  // as its first step. It uses tools and so has to be declared after it. The value itself isn't
  // read.
  bool made_tools = fs::create_directories(tools);
};

// Scripts depend on these names, and the engine's list shows the order of registration. A method
// that is added, moved or renamed, or a parameter that is renamed, has to be changed in the table
// below at the same position.
TEST_F(Sessions, RegistersTwentyStaticMethodsInOrderWithTheirParameterNames) {
  ClassDB* db = ClassDB::get_singleton();
  ASSERT_TRUE(db->class_exists("KorvexSessions"));
  EXPECT_EQ(String(db->get_parent_class("KorvexSessions")).utf8(), "Object");
  // The true asks for the class's own methods without inherited ones; otherwise those of Object
  // would be in the list and the count couldn't match the table.
  const Array methods = db->class_get_method_list("KorvexSessions", true);
  const std::vector<std::pair<std::string, std::vector<std::string>>> table = {
      {"list_scenarios", {"scenarios_dir", "routers_dir", "tools_dir"}},
      {"plan_scenario", {"path", "routers_dir", "tools_dir"}},
      {"list_games", {"routers_dir", "tools_dir"}},
      {"crash_reporters", {"router", "routers_dir", "tools_dir"}},
      {"close_process", {"pid"}},
      {"report_compat", {"router", "works", "detail", "routers_dir", "tools_dir"}},
      {"setup_game", {"router", "routers_dir", "tools_dir"}},
      {"undo_setup", {"router", "routers_dir", "tools_dir"}},
      {"list_blocks", {"routers_dir", "tools_dir"}},
      {"plan_draft", {"draft", "routers_dir", "tools_dir"}},
      {"save_draft", {"draft", "path"}},
      {"load_draft", {"path"}},
      {"stack", {"items", "routers_dir", "addons_dir", "out_path"}},
      {"list_addons", {"addons_dir"}},
      {"device_templates", {"devices_dir"}},
      {"device_sources", {"devices", "devices_dir"}},
      {"save_devices", {"path", "devices"}},
      {"scenario_file_name", {"name"}},
      {"start_game", {"launch"}},
      {"is_running", {"exe"}},
  };
  // Has to be an ASSERT: the loop and the check of methods[5] below index the list by the table's
  // positions, which is only sound when both have the same length.
  ASSERT_EQ(size_t(methods.size()), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    Dictionary m = methods[int64_t(i)];
    const std::string name = String(m["name"]).utf8();
    EXPECT_EQ(name, table[i].first);
    EXPECT_TRUE(int64_t(m["flags"]) & GDEXTENSION_METHOD_FLAG_STATIC) << name;
    std::vector<std::string> names;
    const Array arguments = m["args"];
    for (int64_t a = 0; a < arguments.size(); ++a) names.push_back(String(Dictionary(arguments[a])["name"]).utf8());
    EXPECT_EQ(names, table[i].second) << name;
  }
  // report_compat returns nothing
  EXPECT_EQ(int64_t(Dictionary(Dictionary(methods[5])["return"])["type"]), int64_t(Variant::NIL));
  // The class consists of static methods, so scripts have no use for an object of it, and asking
  // the engine to make one must give null.
  EXPECT_EQ(korvex_godot::engine_testing::instantiate("KorvexSessions"), nullptr);
}

TEST_F(Sessions, BothCallFormsRunTheSameBody) {
  // The typed form: the call the engine makes through the method's pointer
  // call, with the bind the class registered.
  MethodBind* m = nullptr;
  // Looks through the binding's own records rather than asking the engine, because the test needs
  // the bind object itself to call through its pointer form. If the name isn't found m stays null,
  // and the ASSERT after the loop stops the test before the call.
  for (ClassRecord& record : *korvex_godot::class_list())
    if (std::string(record.name) == "KorvexSessions")
      for (auto& bind : record.methods)
        if (bind->name.utf8() == "scenario_file_name") m = bind.get();
  ASSERT_NE(m, nullptr);
  String name("My Cool Map!");
  // A pointer call takes an array of pointers to typed values, not Variants, and writes its result
  // through the last argument. The instance is null because the method is static. Both the
  // argument and the result must be a String here, since nothing converts them on the way.
  const void* args[] = {&name};
  String typed;
  m->ptrcall(nullptr, args, &typed);
  EXPECT_EQ(typed.utf8(), "my-cool-map.toml");
  EXPECT_EQ(String(call("scenario_file_name", {name})).utf8(), "my-cool-map.toml");
}

// The binding refuses the call with its one report and hands the engine a
// call without a result, not a call error (which the engine would report a
// second time).
TEST_F(Sessions, AWrongArgumentCountTouchesNothingAndReturnsNothing) {
  // Setup records what it changed in a journal under the user data folder, in a folder named after
  // the router's id. Finding neither the journal nor the kit file shows that the refused call
  // never reached the setup itself.
  const fs::path journal = root / "appdata" / "Korvex" / "setup" / "needs" / "journal.toml";
  GDExtensionCallError error{};
  Variant result =
      korvex_godot::engine_testing::call_static("KorvexSessions", "setup_game", {"needs", dir(routers)}, &error);
  EXPECT_EQ(error.error, GDEXTENSION_CALL_OK);
  EXPECT_EQ(result.get_type(), Variant::NIL);
  EXPECT_FALSE(fs::exists(root / "games" / "Needs" / "kit.txt"));
  EXPECT_FALSE(fs::exists(journal));
  // The same refusal for a method that would write a file and, below, for one that would end a
  // process. An empty Variant equals the missing result, so both checks say that no value came
  // back.
  EXPECT_EQ(korvex_godot::engine_testing::call_static("KorvexSessions", "save_draft", {Dictionary()}, &error),
            Variant());
  EXPECT_EQ(error.error, GDEXTENSION_CALL_OK);
  EXPECT_EQ(korvex_godot::engine_testing::call_static("KorvexSessions", "close_process", {}, &error), Variant());
  EXPECT_EQ(error.error, GDEXTENSION_CALL_OK);
  // each refusal reported once
  EXPECT_EQ(output_lines(Kind::ERROR), (std::vector<std::string>{
                                           "KorvexSessions::setup_game: expected 3 arguments, got 2",
                                           "KorvexSessions::save_draft: expected 2 arguments, got 1",
                                           "KorvexSessions::close_process: expected 1 arguments, got 0",
                                       }));
}

// Pins the whole row for each game: the keys with their order, the status and whether a folder was
// found. Four routers are loaded but three rows are expected, because host is builtin and has no
// game.
TEST_F(Sessions, ListGamesGivesEachRoutersGameWithItsStatusAndNoBuiltinRouter) {
  Array games = call("list_games", {dir(routers), dir(tools)});
  struct Row {
    std::string name, router, status;
    bool located;
  };
  // Sorted by name, which is also the order other tests rely on when they take games[1] for Echo
  // and games[2] for Needs.
  const std::vector<Row> rows = {
      {"Absent", "absent", "Not installed", false},
      {"Echo", "echo", "Ready", true},
      {"Needs", "needs", "Needs setup", true},
  };
  ASSERT_EQ(games.size(), int64_t(rows.size()));
  for (size_t i = 0; i < rows.size(); ++i) {
    Dictionary g = games[int64_t(i)];
    EXPECT_EQ(keys_of(g), (std::vector<std::string>{"name", "router", "game_exe", "steam_app", "location", "status",
                                                    "detail", "requirements", "can_undo", "compat"}));
    EXPECT_EQ(String(g["name"]).utf8(), rows[i].name);
    EXPECT_EQ(String(g["router"]).utf8(), rows[i].router);
    EXPECT_EQ(String(g["status"]).utf8(), rows[i].status);
    // The location must be empty exactly when the game wasn't found. The two sides are compared as
    // booleans, so a location given for Absent fails as surely as a missing one for Echo.
    EXPECT_EQ(String(g["location"]).is_empty(), !rows[i].located) << rows[i].name;
    EXPECT_EQ(int64_t(g["steam_app"]), 0);
    EXPECT_FALSE(bool(g["can_undo"]));
    EXPECT_EQ(String(g["compat"]).utf8(), "");
  }
  EXPECT_EQ(String(Dictionary(games[1])["game_exe"]).utf8(), std::string("args_child") + EXE);
}

// Walks the full cycle: an empty text means the step succeeded, the status turns to "Ready" and
// can_undo to true, and the undo removes the copied file. A second undo finds no journal, which
// shows that the first one cleared it away too.
TEST_F(Sessions, UndoTakesOutWhatSetupPutIn) {
  const fs::path kit = root / "games" / "Needs" / "kit.txt";
  EXPECT_EQ(String(call("setup_game", {"needs", dir(routers), dir(tools)})).utf8(), "");
  EXPECT_EQ(read(kit), "kit");
  Array games = call("list_games", {dir(routers), dir(tools)});
  EXPECT_EQ(String(Dictionary(games[2])["status"]).utf8(), "Ready");
  EXPECT_TRUE(bool(Dictionary(games[2])["can_undo"]));
  EXPECT_EQ(String(call("undo_setup", {"needs", dir(routers), dir(tools)})).utf8(), "");
  EXPECT_FALSE(fs::exists(kit));
  EXPECT_EQ(String(call("undo_setup", {"needs", dir(routers), dir(tools)})).utf8(),
            "Korvex didn't set up `needs` (no journal), so there's nothing to undo");
  struct Case {
    const char* method;
    std::vector<Variant> args;
    std::string result;
  };
  // Absent and Echo are known routers without a recipe, and the answer uses the game's name. An
  // unknown router is named by its id instead. Absent isn't on this PC either, yet the missing
  // recipe is what gets reported.
  const Case cases[] = {
      {"setup_game", {"absent", dir(routers), dir(tools)}, "Absent has no setup recipe"},
      {"setup_game", {"echo", dir(routers), dir(tools)}, "Echo has no setup recipe"},
      {"setup_game", {"nope", dir(routers), dir(tools)}, "no router `nope`"},
      // Ids that can't name a folder are refused before a path is made of them.
      {"undo_setup",
       {"../needs", dir(routers), dir(tools)},
       "Korvex didn't set up `../needs` (no journal), so there's nothing to undo"},
      {"undo_setup",
       {"", dir(routers), dir(tools)},
       "Korvex didn't set up `` (no journal), so there's nothing to undo"},
      {"undo_setup",
       {"a/b", dir(routers), dir(tools)},
       "Korvex didn't set up `a/b` (no journal), so there's nothing to undo"},
  };
  for (const Case& c : cases) EXPECT_EQ(String(call(c.method, c.args)).utf8(), c.result) << c.method;
}

// A journal of an earlier setup in a game's folder that is gone since (the
// game moved, or was uninstalled) can't be undone anywhere: setting the game
// up sets it aside, says so once as a warning naming where it went, and goes
// on with a new journal. The result is the setup's own, whether it then
// succeeds or fails.
TEST_F(Sessions, SetupSaysOnceAsAWarningThatAJournalOfAGoneGameFolderWasSetAside) {
  const fs::path setup = root / "appdata" / "Korvex" / "setup" / "needs";
  const fs::path journal = setup / "journal.toml";
  const fs::path gone = root / "old-drive" / "Needs";
  const fs::path kit = root / "games" / "Needs" / "kit.txt";
  // Names the right router but a game folder that doesn't exist, and claims one created file in
  // it. The text is kept so that the test can check later that the journal was moved aside byte
  // for byte.
  const std::string planted = "router = \"needs\"\ngame = " + quoted(gone) +
                              "\n[[change]]\nkind = \"created_file\"\npath = " + quoted(gone / "kit.txt") + "\n";
  // Finds the journals by prefix because the rest of the name is chosen when the file is set aside
  // and isn't known here. It lists every one found so far, including those of an earlier round.
  const auto set_aside = [&] {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(setup))
      if (entry.path().filename().string().starts_with("journal.toml.refused-")) found.push_back(entry.path());
    return found;
  };
  struct Case {
    const char* what;
    bool kit_in_router;
    std::string result;
  };
  // The order of the cases matters. The second deletes the kit from the router's folder and
  // nothing puts it back, so a case that needs a working setup has to come before it.
  const Case cases[] = {
      {"set up", true, ""},
      {"failing after", false,
       korvex_platform::files::path_text(routers / "needs" / "kit.txt") + " is missing (is Korvex fully built?)"},
  };
  std::vector<fs::path> aside_before;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Planted anew for each case, because the round before moved the journal aside and wrote, then
    // undid, one of its own.
    write(journal, planted);
    if (!c.kit_in_router) fs::remove(routers / "needs" / "kit.txt");
    // The output is collected over the whole test, so it is cleared right before the call. Without
    // this the warning of the first round would be counted again in the second.
    korvex_godot::engine_testing::clear_output();
    EXPECT_EQ(String(call("setup_game", {"needs", dir(routers), dir(tools)})).utf8(), c.result);
    // The planted journal, set aside whole beside where it was.
    const std::vector<fs::path> aside = set_aside();
    // Exactly one more than before: this round set one journal aside and kept the earlier one. A
    // second file in the same round, or an old one overwritten, would break the count.
    ASSERT_EQ(aside.size(), aside_before.size() + 1);
    // Picks the file that wasn't in the previous round's list. Its full path is needed below,
    // since the warning must name the very place the journal went to.
    fs::path moved;
    for (const fs::path& p : aside)
      if (std::find(aside_before.begin(), aside_before.end(), p) == aside_before.end()) moved = p;
    aside_before = aside;
    EXPECT_EQ(read(moved), planted);
    // Comparing the whole list, not searching it, is what proves the warning was given once. It is
    // expected in the failing case too, because the journal is set aside before the recipe runs
    // into the missing kit.
    EXPECT_EQ(output_lines(Kind::WARNING),
              (std::vector<std::string>{
                  korvex_platform::files::path_text(journal) +
                  " records Korvex's setup of `needs` in the game's folder " + korvex_platform::files::path_text(gone) +
                  ", which no longer exists, so nothing of that setup can be undone: Korvex set "
                  "it aside as " +
                  korvex_platform::files::path_text(moved) + ", and setting the game up begins a new journal"}));
    EXPECT_TRUE(output_lines(Kind::ERROR).empty());
    if (c.kit_in_router) {
      // Set up, with a journal of its own: its undo takes the kit out again.
      EXPECT_EQ(read(kit), "kit");
      EXPECT_EQ(String(call("undo_setup", {"needs", dir(routers), dir(tools)})).utf8(), "");
      EXPECT_FALSE(fs::exists(kit));
    }
  }
}

// A journal that doesn't read as one (empty, or not UTF-8): an undo's result
// is the journal's reading error, and the journal stays as it was, so the
// next undo says the same; a setup sets it aside, says so once as a warning
// and sets the game up, and the undo after takes that setup back.
TEST_F(Sessions, AJournalThatDoesntReadStopsAnUndoAndIsSetAsideByASetup) {
  const fs::path setup = root / "appdata" / "Korvex" / "setup" / "needs";
  const fs::path journal = setup / "journal.toml";
  const fs::path kit = root / "games" / "Needs" / "kit.txt";
  const std::string path = korvex_platform::files::path_text(journal);
  // What was set aside last, by the suffix it was set aside with.
  std::vector<std::string> aside_before;
  // Each call remembers the names it has seen, so a journal set aside is reported by one call and
  // not by the next. It returns what follows "journal.toml", or an empty string when nothing new
  // turned up; the undo checks below use that empty result as their proof.
  const auto newly_set_aside = [&] {
    std::string suffix;
    for (const auto& entry : fs::directory_iterator(setup)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("journal.toml.refused-")) continue;
      if (std::find(aside_before.begin(), aside_before.end(), name) != aside_before.end()) continue;
      aside_before.push_back(name);
      suffix = name.substr(std::string("journal.toml").size());
    }
    return suffix;
  };
  // Builds the expected warning from the reader's reason and the suffix found on disk, since the
  // suffix can't be known in advance. The journal's path occurs twice, once for where it was and
  // once as the start of its new name.
  const auto told = [&](const std::string& why, const std::string& suffix) {
    return path + " couldn't be trusted (it doesn't read as a journal: " + why + "), so Korvex set it aside as " +
           path + suffix +
           ": nothing of the setup of `needs` it records was undone, so the game's folder keeps whatever that setup "
           "changed, and the next setup begins a new journal";
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::string why;      // the reader's own reason
    std::string reading;  // the reading error after the journal's path and ": "
  };
  // The two fail at different stages. An empty file is valid text but lacks the router field, so
  // the undo's error carries the parser's position and the reason is its last line. The byte 0xFF
  // can't occur in UTF-8, so the other fails before any parsing, and reason and error are the same
  // sentence.
  const Case cases[] = {
      {"an empty journal", "", "missing field `router`",
       "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `router`\n"},
      {"a journal that isn't UTF-8", "router = \"needs\"\n# \xff\n", "stream did not contain valid UTF-8",
       "stream did not contain valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write(journal, c.bytes);
    // Done twice on purpose: if the first undo had moved or changed the journal, the second would
    // get a different answer.
    for (const char* which : {"the first undo", "the undo after"}) {
      SCOPED_TRACE(which);
      EXPECT_EQ(String(call("undo_setup", {"needs", dir(routers), dir(tools)})).utf8(), path + ": " + c.reading);
      EXPECT_EQ(read(journal), c.bytes);
      EXPECT_EQ(newly_set_aside(), "") << "nothing set aside";
    }

    korvex_godot::engine_testing::clear_output();
    EXPECT_EQ(String(call("setup_game", {"needs", dir(routers), dir(tools)})).utf8(), "");
    // newly_set_aside runs after the setup and supplies the suffix. If nothing had been set aside
    // it would return an empty string and the expected sentence would differ from any real
    // warning, so this checks the moved file and its message together.
    EXPECT_EQ(output_lines(Kind::WARNING), (std::vector<std::string>{told(c.why, newly_set_aside())}));
    EXPECT_TRUE(output_lines(Kind::ERROR).empty());
    EXPECT_EQ(read(kit), "kit");
    // The setup began a fresh journal that reads well, so this undo works where the earlier two
    // failed. It also clears the kit away, which leaves the game's folder ready for the next case.
    EXPECT_EQ(String(call("undo_setup", {"needs", dir(routers), dir(tools)})).utf8(), "");
    EXPECT_FALSE(fs::exists(kit));
  }
}

// Uses a real process, as the check looks at the programs that are running. The child started with
// --wait stays until close_process ends it further down.
TEST_F(Sessions, SetupRefusesWhileTheGameRuns) {
  auto started = korvex_testing::ChildProcess::start((tools / (std::string("args_child") + EXE)).string(), {"--wait"});
  ASSERT_TRUE(started) << started.error();
  korvex_testing::ChildProcess game = std::move(*started);
  // A new process may take a moment to show up in the system's list, so this polls. The name is
  // asked for in capitals while the file's is in small letters, which shows that case doesn't
  // count.
  ASSERT_TRUE(
      korvex_testing::eventually([&] { return bool(call("is_running", {String("ARGS_CHILD" + std::string(EXE))})); }));
  // Echo has no recipe, but the running check comes first.
  EXPECT_EQ(String(call("setup_game", {"echo", dir(routers), dir(tools)})).utf8(),
            std::string("close the game first (args_child") + EXE + " is running)");
  EXPECT_FALSE(bool(call("is_running", {"args_chil"})));  // the whole name must match
  // An empty text claims the process was ended, and the wait on the next line confirms it from the
  // child's side. The limit of ten seconds keeps the test from hanging if the child lives on.
  EXPECT_EQ(String(call("close_process", {int64_t(game.pid())})).utf8(), "");
  EXPECT_TRUE(game.wait_for(std::chrono::seconds(10)).has_value());
}

TEST_F(Sessions, CrashReportersOfASiblingFolderAreNotTheGames) {
  // The game is in games/Needs; a folder whose name only begins the same way
  // is another folder.
  const fs::path inside = root / "games" / "Needs" / "bin" / "CrashReportClient.exe";
  // "NeedsBar" begins with "Needs", so a plain prefix comparison of the two paths would wrongly
  // take this program for one inside the game's folder.
  const fs::path sibling = root / "games" / "NeedsBar" / "UnityCrashHandler64.exe";
  // Keeps the handles of both children for the whole test, so the processes aren't given up at the
  // end of a loop round, before they have been listed.
  std::vector<korvex_testing::ChildProcess> reporters;
  for (const fs::path& exe : {inside, sibling}) {
    fs::create_directories(exe.parent_path());
    // The same child program under two file names that are known as crash reporters. The list goes
    // by the name of the program, so a copy with another name wouldn't be found.
    fs::copy_file(KORVEX_ARGS_CHILD, exe);
    auto started = korvex_testing::ChildProcess::start(exe.string(), {"--wait"});
    ASSERT_TRUE(started) << started.error();
    reporters.push_back(std::move(*started));
  }
  // Returns the names of the programs listed for a router and checks the keys of each row on the
  // way, so that check also runs during the polling below.
  auto listed = [&](const char* router) {
    std::vector<std::string> exes;
    Array found = call("crash_reporters", {router, dir(routers), dir(tools)});
    for (int64_t i = 0; i < found.size(); ++i) {
      Dictionary d = found[i];
      EXPECT_EQ(keys_of(d), (std::vector<std::string>{"pid", "exe", "path"}));
      exes.push_back(String(d["exe"]).utf8());
    }
    return exes;
  };
  // Waits until both children are visible. Absent has no game folder to narrow the list by, so
  // both are listed for it. The check is for at least two because other reporters may be running
  // on the same PC. Only then does the shorter list for Needs mean something.
  ASSERT_TRUE(korvex_testing::eventually([&] { return listed("absent").size() >= 2; }));
  EXPECT_EQ(listed("needs"), std::vector<std::string>{"CrashReportClient.exe"});
}

TEST_F(Sessions, ClosingRefusesIdsOutsideTheProcessIdRange) {
  struct Case {
    int64_t pid;
    std::string text;
  };
  // The values sit just outside both ends of the range. They have to be refused before being
  // narrowed to 32 bits: -1 would turn into 4294967295, the highest valid id, and 4294967296 into
  // 0.
  const Case cases[] = {
      {-1, "-1 isn't a process id (they run from 1 to 4294967295)"},
      {0, "0 isn't a process id (they run from 1 to 4294967295)"},
      // Its low 32 bits name pid 1.
      {4294967297, "4294967297 isn't a process id (they run from 1 to 4294967295)"},
      {4294967296, "4294967296 isn't a process id (they run from 1 to 4294967295)"},
  };
  for (const Case& c : cases) EXPECT_EQ(String(call("close_process", {c.pid})).utf8(), c.text);
}

// Ending the engine's own process through one of its threads' ids, or a
// process the system never lets a signal end (a kernel thread), is a failure
// with the system's reason, never "" while nothing ended.
TEST_F(Sessions, ClosingTheEnginesThreadsOrAProcessTheSystemKeepsIsAFailure) {
  // The expected text is built from the same constants and the same function the program uses, so
  // it follows the system's own wording on each platform.
  const std::string own =
      korvex_base::system::error_text(korvex_platform::process::REFUSED_OWN_PID, korvex_platform::INVALID_PARAMETER);
  const auto threads = korvex_godot::testing::other_thread_ids();
  // With an empty list the loop below would check nothing and still pass, so the test insists on
  // having at least one thread id.
  ASSERT_FALSE(threads.empty());
  for (std::uint32_t id : threads) EXPECT_EQ(String(call("close_process", {int64_t(id)})).utf8(), own) << id;
  // Runs only where such a thread can be found and is skipped elsewhere. The refusal must carry
  // the system's text for EPERM, not an empty text, which would claim success.
  if (const auto kernel_thread = korvex_testing::a_kernel_thread())
    EXPECT_EQ(String(call("close_process", {int64_t(*kernel_thread)})).utf8(), korvex_base::system::errno_text(EPERM))
        << *kernel_thread;
}

TEST_F(Sessions, ScenarioFileNames) {
  // Letters become lower case, a run of other characters becomes one hyphen, and hyphens at the
  // ends are dropped. In the second case the leading blanks, the hyphens and the two bytes of a
  // non-ASCII letter vanish together, which leaves "rger-2". When nothing is left, the name is
  // "scenario".
  const std::pair<const char*, const char*> cases[] = {
      {"My Cool Map!", "my-cool-map.toml"},
      {"  --\xc3\x84rger 2  ", "rger-2.toml"},
      {"!!!", "scenario.toml"},
      {"", "scenario.toml"},
      {"A__B", "a-b.toml"},
  };
  for (auto& [name, file] : cases) EXPECT_EQ(String(call("scenario_file_name", {name})).utf8(), file) << name;
}

TEST_F(Sessions, APlannedLaunchReachesTheProgramAsExactlyItsArguments) {
  // Goes the whole way from the scenario file to the started program: the plan fills the settings
  // into the launch recipe, the launch is handed on unchanged, and the child writes down the
  // arguments it was given.
  Dictionary plan = call("plan_scenario", {dir(scenarios / "echo.toml"), dir(routers), dir(tools)});
  EXPECT_EQ(keys_of(plan),
            (std::vector<std::string>{"name", "description", "playable", "problems", "world", "character", "wiring",
                                      "blocks", "games", "experience", "addons", "devices"}));
  Array games = plan["games"];
  ASSERT_EQ(games.size(), 2);
  // The games follow with echo at 0 and the builtin host at 1. The host has a row here although
  // list_games leaves it out, and its launch kind is "none".
  Dictionary echo = games[0];
  EXPECT_EQ(String(echo["router"]).utf8(), "echo");
  // The router gives its length unit as "cm", so one unit is a hundredth of a metre.
  EXPECT_EQ(double(echo["meters_per_unit"]), 0.01);
  EXPECT_EQ(String(Dictionary(echo["anticheat"])["off_mode"]).utf8(), "-nocheat");
  EXPECT_EQ(String(Dictionary(games[1])["protocol"]).utf8(), "builtin");
  EXPECT_EQ(String(Dictionary(Dictionary(games[1])["launch"])["kind"]).utf8(), "none");
  EXPECT_EQ(String(Dictionary(plan["experience"])["title"]).utf8(), "Echo");  // a blank title takes the name
  Dictionary launch = echo["launch"];
  EXPECT_EQ(keys_of(launch), (std::vector<std::string>{"kind", "exe", "args", "how"}));
  EXPECT_EQ(String(launch["how"]).utf8(), std::string("with args_child") + EXE);
  // Counted before the start, so that the check below can tell that the launch leaves no thread
  // behind once it is done.
  const size_t threads = korvex_godot::testing::threads_running();
  EXPECT_EQ(String(call("start_game", {launch})).utf8(), "");
  const fs::path out = root / "args.bin";
  ASSERT_TRUE(korvex_testing::eventually([&] { return fs::exists(out); }));
  EXPECT_TRUE(korvex_testing::eventually([&] { return korvex_godot::testing::threads_running() == threads; }));
  // The length is given because the text contains zero bytes, which would otherwise end it early.
  // Each argument is followed by one zero: 9 + 1, 8 + 1, 10 + 1 and 0 + 1 make 31. The last zero
  // stands for the empty argument; a launch that dropped it would give 30 bytes.
  EXPECT_EQ(read(out), std::string("two words\0say \"hi\"\0ends here\\\0\0", 31));
}

TEST_F(Sessions, StartGameReportsWhatTheLaunchSays) {
  // Three outcomes: a launch with nothing to start succeeds, one that carries an error hands its
  // text back, and a program that doesn't exist fails with a reason. That last reason comes from
  // the system and varies, so the test asks only that there is one.
  Dictionary none, error, missing;
  none["kind"] = "none";
  error["kind"] = "error";
  error["error"] = "the launch recipe has no exe";
  missing["kind"] = "program";
  missing["exe"] = String((root / "nowhere.exe").string());
  EXPECT_EQ(String(call("start_game", {none})).utf8(), "");
  EXPECT_EQ(String(call("start_game", {error})).utf8(), "the launch recipe has no exe");
  EXPECT_NE(String(call("start_game", {missing})).utf8(), "");
}

// A launch of kind "error" is a failure, whether or not the plan said why.
TEST_F(Sessions, StartGameOfAnErrorLaunchIsAFailureSaidOrNot) {
  struct Case {
    const char* what;
    std::optional<Variant> error;
    std::string result;
  };
  const std::string unsaid(korvex_godot::texts::LAUNCH_ERROR_WITHOUT_TEXT);
  // A missing key and an empty text are separate cases here: the optional leaves the key out
  // altogether. Both must give the fixed sentence, because an empty result would read as success.
  const Case cases[] = {
      {"its error", Variant("the launch recipe has no exe"), "the launch recipe has no exe"},
      {"no error", std::nullopt, unsaid},
      {"an empty error", Variant(""), unsaid},
  };
  for (const Case& c : cases) {
    Dictionary launch;
    launch["kind"] = "error";
    if (c.error) launch["error"] = *c.error;
    EXPECT_EQ(String(call("start_game", {launch})).utf8(), c.result) << c.what;
  }
}

// A launch whose kind is missing, isn't a text or is none of the four starts
// nothing and fails with a sentence naming the kinds, even when it carries a
// program to start.
TEST_F(Sessions, StartGameRefusesALaunchWithoutAKindItKnows) {
  const std::string kinds = "; a launch's kind is \"program\", \"url\", \"none\" or \"error\"";
  struct Case {
    const char* what;
    std::optional<Variant> kind;
    std::string error;
  };
  // Covers a key that is absent, texts that match no kind and values of other types. A text is
  // quoted back in the message, while a number or a list is merely said not to be a text, even
  // when the list holds the word "program".
  const Case cases[] = {
      {"no kind", std::nullopt, "the launch has no kind" + kinds},
      {"a misspelt kind", Variant("progam"), "the launch's kind \"progam\" isn't one Korvex knows" + kinds},
      {"an empty kind", Variant(""), "the launch's kind \"\" isn't one Korvex knows" + kinds},
      {"a number", Variant(int64_t(1)), "the launch's kind isn't a text" + kinds},
      {"a list", Variant(korvex_godot::engine_testing::packed<PackedStringArray>({"program"})),
       "the launch's kind isn't a text" + kinds},
  };
  for (const Case& c : cases) {
    Dictionary launch;
    if (c.kind) launch["kind"] = *c.kind;
    // A program that really exists, so the launch would work if the kind were ignored or guessed
    // from the other keys.
    launch["exe"] = String(KORVEX_ARGS_CHILD);
    EXPECT_EQ(String(call("start_game", {launch})).utf8(), c.error) << c.what;
  }
  EXPECT_EQ(String(call("start_game", {Dictionary()})).utf8(), "the launch has no kind" + kinds);
}

TEST_F(Sessions, DraftsRoundTripAndAreWrittenWholeOrNotAtAll) {
  Dictionary draft = call("load_draft", {dir(scenarios / "echo.toml")});
  EXPECT_EQ(keys_of(draft), (std::vector<std::string>{"name", "description", "blocks", "wires", "devices",
                                                      "experience_toml", "addons"}));
  // Neither "new" nor "deeper" exists yet, so the save has to create the folders on the way.
  const fs::path saved = root / "new" / "deeper" / "echo.toml";
  EXPECT_EQ(String(call("save_draft", {draft, dir(saved)})).utf8(), "");
  // Compares the two drafts as whole values, so anything lost or altered by writing and reading
  // back makes them differ.
  EXPECT_EQ(call("load_draft", {dir(saved)}), Variant(draft));
  // rfind with position 0 can match only at the very start, so a result of 0 means the file begins
  // with this header.
  EXPECT_EQ(read(saved).rfind("# Made with Korvex's scenario builder. Format: docs/block-manifest.md\n\n", 0), 0u);

  const std::string before = read(saved);
  Dictionary nameless;
  nameless["name"] = "   ";
  EXPECT_EQ(String(call("save_draft", {nameless, dir(saved)})).utf8(), "give the scenario a name first");
  // The engine's strings hold text only: a byte that is no UTF-8 becomes
  // U+FFFD on its way in, and the draft is saved whole with it.
  Dictionary bad;
  // The byte 0xFF is replaced as the String is made, so save_draft sees valid text. In the file it
  // appears as the three bytes EF BF BD, the UTF-8 form of U+FFFD.
  bad["name"] = String(std::string("bad \xff name"));
  EXPECT_EQ(String(call("save_draft", {bad, dir(saved)})).utf8(), "");
  EXPECT_NE(read(saved).find("name = \"bad \xEF\xBF\xBD name\""), std::string::npos);
  EXPECT_NE(read(saved), before);
  // A file that can't be parsed and one that doesn't exist both give an empty dictionary, so a
  // caller can test the result by its size.
  EXPECT_EQ(Dictionary(call("load_draft", {dir(scenarios / "broken.toml")})).size(), 0);
  EXPECT_EQ(Dictionary(call("load_draft", {dir(root / "missing.toml")})).size(), 0);
}

TEST_F(Sessions, DraftValuesOfTheWrongKindTakeTheirDefaults) {
  Dictionary screen, block, device, bad_device, draft;
  // An integer where the draft expects a real number. It isn't converted: the width comes back as
  // its default and not as 2.
  screen["width"] = int64_t(2);
  block["use"] = "echo.world";
  block["screen"] = screen;
  device["type"] = "lamp";
  device["at"] = Vector3(1, 2, 3);
  Dictionary settings;
  settings["n"] = int64_t(3);
  device["settings"] = settings;
  bad_device["type"] = "lamp";
  Array at;
  // Three numbers in a plain Array look like a position but aren't a Vector3. The device is left
  // out of the saved file, so one of the two devices comes back.
  at.push_back(1.0), at.push_back(2.0), at.push_back(3.0);
  bad_device["at"] = at;
  Array blocks, devices;
  // The second entry isn't a dictionary and is skipped, which is why one block comes back. A bad
  // entry doesn't make the save fail.
  blocks.push_back(block), blocks.push_back(int64_t(5));
  devices.push_back(device), devices.push_back(bad_device);
  draft["name"] = "Kinds";
  draft["blocks"] = blocks;
  draft["devices"] = devices;
  // This text isn't valid TOML. The save still succeeds without it, and the draft that is read
  // back has an empty experience.
  draft["experience_toml"] = "not = [toml";
  const fs::path path = root / "kinds.toml";
  ASSERT_EQ(String(call("save_draft", {draft, dir(path)})).utf8(), "");
  Dictionary back = call("load_draft", {dir(path)});
  Array back_blocks = back["blocks"];
  ASSERT_EQ(back_blocks.size(), 1);
  // The default is held in single precision, so the expected value is 2.4f widened to double. The
  // double 2.4 is a slightly different number and wouldn't be equal.
  EXPECT_EQ(double(Dictionary(Dictionary(back_blocks[0])["screen"])["width"]), double(2.4f));
  EXPECT_EQ(Array(back["devices"]).size(), 1);
  EXPECT_EQ(String(back["experience_toml"]).utf8(), "");

  // save_devices keeps the rest of the scenario and writes every device anew.
  EXPECT_EQ(String(call("save_devices", {dir(path), Array()})).utf8(), "");
  Dictionary emptied = call("load_draft", {dir(path)});
  EXPECT_EQ(Array(emptied["devices"]).size(), 0);
  EXPECT_EQ(Array(emptied["blocks"]).size(), 1);
  // The scenario can't be read, so its other parts couldn't be kept. The call must fail with a
  // reason, and the file must stay as it was.
  EXPECT_NE(String(call("save_devices", {dir(scenarios / "broken.toml"), devices})).utf8(), "");
  EXPECT_EQ(read(scenarios / "broken.toml"), "[scenario\n");
}

TEST_F(Sessions, ListScenariosTellsWhatKeepsEachFromBeingPlayed) {
  // The rows come as broken, echo, needs, and the next lines rely on that order. A file that can't
  // be parsed keeps its row, named after the file since its own name can't be read, and is marked
  // as not playable.
  Array list = call("list_scenarios", {dir(scenarios), dir(routers), dir(tools)});
  ASSERT_EQ(list.size(), 3);
  Dictionary broken = list[0], echo = list[1], needs = list[2];
  EXPECT_FALSE(bool(broken["playable"]));
  EXPECT_EQ(String(broken["name"]).utf8(), "broken");
  // The scenario also uses the builtin host, which doesn't appear among the games.
  EXPECT_EQ(texts(echo["games"]), std::vector<std::string>{"Echo"});
  EXPECT_EQ(double(echo["ram_gb"]), 3.5);  // 2 + 0.5 (builtin) + the host's 1
  EXPECT_EQ(texts(needs["problems"]),
            (std::vector<std::string>{"Needs isn't set up for Korvex yet (My Games, then Set up)"}));
  // A missing folder gives an empty list and one printed error. The check looks only at the start
  // of that line, as the rest is the reason for the failure.
  Array missing = call("list_scenarios", {dir(root / "none"), dir(routers), dir(tools)});
  EXPECT_EQ(missing.size(), 0);
  auto errors = output_lines(Kind::ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("[korvex] scenarios: ", 0), 0u);
}

TEST_F(Sessions, ListScenariosSaysWhichGamesThisPcHasAndFindsCovers) {
  // Echo runs from the tools folder, Needs is found but not set up (still
  // owned), Absent's game isn't on this PC.
  write(scenarios / "mixed.toml",
        "[scenario]\nname = \"Mixed\"\n[[block]]\nuse = \"echo.world\"\n[[block]]\nuse = \"absent.npcs\"\n");
  // Uses the builtin router alone. No game is needed, so the scenario must have no ownership
  // sentence at all.
  write(scenarios / "sky.toml", "[scenario]\nname = \"Sky\"\n[[block]]\nuse = \"host.sky\"\n");
  write(scenarios / "lone.toml", "[scenario]\nname = \"Lone\"\n[[block]]\nuse = \"absent.npcs\"\n");
  // A cover is a picture beside the scenario with the same name and another extension, so this one
  // belongs to echo.toml.
  write(scenarios / "echo.png", "png");
  fs::create_directories(scenarios / "needs.png");  // a folder is no cover
  write(scenarios / "mixed.toml.png", "not the cover of mixed.toml");

  Array list = call("list_scenarios", {dir(scenarios), dir(routers), dir(tools)});
  // Keyed by scenario name, so the table below needn't follow the order of the list.
  std::map<std::string, Dictionary> by_name;
  for (int64_t i = 0; i < list.size(); ++i) by_name[String(Dictionary(list[i])["name"]).utf8()] = list[i];
  // Owning means the game was found, set up or not, so Needs counts both of its games. The wording
  // changes with the numbers: one owned game is named, a full set says "all", and otherwise the
  // missing games are listed. A scenario that couldn't be read gets neither a sentence nor a
  // cover.
  const struct {
    const char* name;
    const char* ownership;
    std::string cover;
  } cases[] = {
      {"Echo", "You own the game this needs (Echo)", (scenarios / "echo.png").string()},
      {"Needs", "You own all 2 games this needs", ""},
      {"Mixed", "You own 1 of the 2 games this needs (not Absent)", ""},
      {"Lone", "You own 0 of the 1 game this needs (not Absent)", ""},
      {"Sky", "", ""},
      {"broken", "", ""},
  };
  ASSERT_EQ(list.size(), int64_t(std::size(cases)));
  for (const auto& c : cases) {
    ASSERT_TRUE(by_name.count(c.name)) << c.name;
    Dictionary d = by_name[c.name];
    EXPECT_EQ(String(d["ownership"]).utf8(), c.ownership) << c.name;
    // Compared as paths rather than as text, so on Windows either kind of separator is accepted.
    EXPECT_EQ(fs::path(String(d["cover"]).utf8()), fs::path(c.cover)) << c.name;
  }
}

TEST_F(Sessions, DeviceTemplatesComeFromTheDevicesFolderAndWarnOfBadOnes) {
  Array templates = call("device_templates", {dir(devices)});
  ASSERT_EQ(templates.size(), 2);
  Dictionary door = templates[0], lamp = templates[1];
  EXPECT_EQ(String(door["type"]).utf8(), "zdoor");
  EXPECT_EQ(String(door["name"]).utf8(), "Door");
  EXPECT_EQ(keys_of(lamp), (std::vector<std::string>{"type", "name", "about", "area", "settings", "order"}));
  EXPECT_EQ(String(lamp["type"]).utf8(), "lamp");
  EXPECT_EQ(String(lamp["about"]).utf8(), "lights the area");
  EXPECT_EQ(String(lamp["area"]).utf8(), "radius");
  Dictionary settings = lamp["settings"];
  EXPECT_EQ(keys_of(settings), (std::vector<std::string>{"radius", "on", "label"}));
  // The header says "3" without a decimal point, yet the value has to be a FLOAT: numbers in a
  // template's settings don't become integers.
  EXPECT_TRUE(settings["radius"].get_type() == Variant::FLOAT);
  EXPECT_EQ(double(settings["radius"]), 3.0);
  EXPECT_TRUE(settings["on"].get_type() == Variant::BOOL);
  EXPECT_TRUE(bool(settings["on"]));
  EXPECT_EQ(String(settings["label"]).utf8(), "hi");
  EXPECT_EQ(texts(lamp["order"]), (std::vector<std::string>{"radius", "on", "label"}));
  // The template without a header is left out of the list and named once in the warnings, while
  // the two good ones are still returned.
  EXPECT_EQ(output_lines(Kind::WARNING),
            (std::vector<std::string>{"[devices] headless.lua: the first line must be `--- device: <name>`"}));
}

// Bytes of a devices folder that aren't UTF-8 (a template's file name, its
// header, its code) reach the engine's texts with U+FFFD where each
// ill-formed part was, in the templates, the warnings and the placed
// devices' sources alike; the engine prints no error while it makes them.
TEST_F(Sessions, ADevicesFoldersBytesThatArentUtf8ReachTheEngineDecoded) {
  // The UTF-8 bytes of U+FFFD, the character that stands where bytes couldn't be decoded.
  const std::string replaced = "\xEF\xBF\xBD";
  const fs::path odd = root / "odd-devices";
  // 0xFF gives one replacement. 0xC0 can't begin a valid sequence and 0xAF is a continuation byte
  // with nothing before it, so that pair gives two, as the check of "about" below expects.
  write(odd / "bad\xFF.lua", "--- device: Bad \xFF\n--- about: made \xC0\xAF\nlog(1)\n");
  write(odd / "headless\xFF.lua", "log(2)\n");
  write(odd / "ok.lua", "--- device: Ok\nlog('\xFF')\n");
  // device_templates prints this sentence with "[devices] " in front, while device_sources returns
  // it bare among its problems, so the test keeps it without the prefix.
  const std::string headless = "headless" + replaced + ".lua: the first line must be `--- device: <name>`";

  Array templates = call("device_templates", {dir(odd)});
  ASSERT_EQ(templates.size(), 2);
  Dictionary bad = templates[0];
  EXPECT_EQ(String(bad["type"]).utf8(), "bad" + replaced);
  EXPECT_EQ(String(bad["name"]).utf8(), "Bad " + replaced);
  EXPECT_EQ(String(bad["about"]).utf8(), "made " + replaced + replaced);
  EXPECT_EQ(output_lines(Kind::WARNING), (std::vector<std::string>{"[devices] " + headless}));

  Dictionary placed;
  placed["type"] = "ok";
  placed["at"] = Vector3(1, 2, 3);
  Array placed_devices;
  placed_devices.push_back(placed);
  Dictionary made = call("device_sources", {placed_devices, dir(odd)});
  EXPECT_EQ(texts(made["problems"]), (std::vector<std::string>{headless}));
  Array sources = made["sources"];
  ASSERT_EQ(sources.size(), 1);
  const std::string source = String(Dictionary(sources[0])["source"]).utf8();
  // The first line of a source is the generated one that describes the device. Cutting after the
  // first line break leaves the template's own code, where the bad byte inside the quotes must
  // have been replaced too.
  EXPECT_EQ(source.substr(source.find('\n') + 1), "--- device: Ok\nlog('" + replaced + "')\n");
  EXPECT_EQ(output_lines(Kind::ERROR), std::vector<std::string>{});
}

TEST_F(Sessions, DeviceSourcesMakeEachPlacedDeviceFromItsTemplate) {
  // Makes one placed device at a fixed position, so the devices below differ only in type and
  // settings.
  auto placed = [](const char* type, Dictionary settings) {
    Dictionary d;
    d["type"] = type;
    d["at"] = Vector3(1, 2, 3);
    d["settings"] = settings;
    return d;
  };
  Dictionary wider, unknown_setting;
  wider["radius"] = int64_t(5);
  unknown_setting["colour"] = "red";
  Array placed_devices;
  // Devices are numbered from 1 by their place in this list, and bad entries use up a number too.
  // So fan is 1, the bare integer 2, the two lamps 3 and 4, and the door 5. Numbers 3 and 5 can be
  // made; the others each add a problem.
  placed_devices.push_back(placed("fan", Dictionary()));
  placed_devices.push_back(int64_t(5));
  placed_devices.push_back(placed("lamp", wider));
  placed_devices.push_back(placed("lamp", unknown_setting));
  placed_devices.push_back(placed("zdoor", Dictionary()));
  Dictionary result = call("device_sources", {placed_devices, dir(devices)});
  EXPECT_EQ(keys_of(result), (std::vector<std::string>{"sources", "problems"}));
  EXPECT_EQ(texts(result["problems"]),
            (std::vector<std::string>{"headless.lua: the first line must be `--- device: <name>`",
                                      "device_1: there's no `fan` device", "device 2 isn't a device",
                                      "device_4: Lamp has no setting `colour` (it has: radius, on, label)"}));
  Array sources = result["sources"];
  ASSERT_EQ(sources.size(), 2);
  Dictionary lamp = sources[0], door = sources[1];
  EXPECT_EQ(keys_of(lamp), (std::vector<std::string>{"name", "source"}));
  EXPECT_EQ(String(lamp["name"]).utf8(), "device_3");
  // The placed device's radius of 5 replaces the template's 3, while "on" and "label" keep their
  // defaults, and the settings follow the order of the header. The whole template comes after this
  // one line, header included.
  EXPECT_EQ(String(lamp["source"]).utf8(),
            "local Device = { id = \"device_3\", type = \"lamp\", pos = Vector(1, 2, 3), settings = { radius = 5, on = "
            "true, label = \"hi\" } }\n" +
                read(devices / "lamp.lua"));
  EXPECT_EQ(String(door["name"]).utf8(), "device_5");
  // Templates are only read here, never printed.
  EXPECT_TRUE(output_lines(Kind::WARNING).empty());

  // Without a devices folder every placed device lacks its template.
  Dictionary none = call("device_sources", {placed_devices, dir(root / "none")});
  std::vector<std::string> problems = texts(none["problems"]);
  // One problem about the folder comes first and then one for each of the five entries, so the
  // problem of device n is at index n.
  ASSERT_EQ(problems.size(), 6u);
  EXPECT_EQ(problems[1], "device_1: there's no `fan` device");
  EXPECT_EQ(problems[3], "device_3: there's no `lamp` device");
  EXPECT_EQ(Array(none["sources"]).size(), 0);
}

TEST_F(Sessions, TheCatalogueListsEveryBlockWithItsSettings) {
  Array blocks = call("list_blocks", {dir(routers), dir(tools)});
  std::vector<std::string> ids, statuses;
  for (int64_t i = 0; i < blocks.size(); ++i) {
    ids.push_back(String(Dictionary(blocks[i])["id"]).utf8());
    statuses.push_back(String(Dictionary(blocks[i])["status"]).utf8());
  }
  // Sorted by block id. Each status is that of the block's router, and the builtin host counts as
  // ready although it has no game.
  EXPECT_EQ(ids, (std::vector<std::string>{"absent.npcs", "echo.world", "host.sky", "needs.hero"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Not installed", "Ready", "Ready", "Needs setup"}));
  EXPECT_FALSE(Dictionary(blocks[2]).has("content"));  // a block without lists has no "content"
  Dictionary absent = Array(Dictionary(blocks[0])["content"])[0];
  EXPECT_EQ(keys_of(absent), (std::vector<std::string>{"what", "cut", "problem", "items"}));
  EXPECT_EQ(String(absent["problem"]).utf8(),
            "`{game}/npcs.txt` uses {game}, the game's folder, but Korvex didn't find the game on this PC (see "
            "[router.detect])");
  Dictionary echo = blocks[1];
  Dictionary mobs = Array(echo["content"])[0];
  EXPECT_EQ(String(mobs["problem"]).utf8(), "");
  EXPECT_EQ(Array(mobs["items"]).size(), 2);
  Array settings = echo["settings"];
  // The settings keep the router file's order a, b, c, d, speed, fog, pick, so pick is at 6, and
  // speed and fog at 4 and 5.
  Dictionary pick = settings[6];
  EXPECT_EQ(texts(pick["choices"]), (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(texts(pick["choice_names"]), (std::vector<std::string>{"X", "Y"}));  // the reader's names
  // The router gives pick no default, so it takes the first of its choices.
  EXPECT_EQ(String(pick["default"]).utf8(), "x");
  Dictionary speed = settings[4], fog = settings[5];
  EXPECT_EQ(double(speed["default"]), 1.5);
  // The speed setting declares no limits. They are given as the lowest and highest finite doubles,
  // so a script can use the range without checking whether there is one.
  EXPECT_EQ(double(speed["min"]), -1.7976931348623157e308);
  EXPECT_EQ(double(speed["max"]), 1.7976931348623157e308);
  EXPECT_EQ(Variant(fog["default"]).get_type(), Variant::BOOL);
}

TEST_F(Sessions, StackingWritesAPlayableStackWholeAndNothingElse) {
  // The description stands on the second line, so it is the first "---" comment that is used and
  // not simply the first line. The loose notes.txt beside the folder must not be listed as an
  // addon.
  write(root / "addons" / "hud" / "init.lua", "local x = 1\n--- Shows the HUD\n");
  write(root / "addons" / "notes.txt", "no addon");
  Array addons = call("list_addons", {dir(root / "addons")});
  ASSERT_EQ(addons.size(), 1);
  EXPECT_EQ(String(Dictionary(addons[0])["about"]).utf8(), "Shows the HUD");

  Array items;
  Dictionary top, hud, lost;
  top["scenario"] = dir(scenarios / "echo.toml");
  hud["addon"] = "hud";
  lost["scenario"] = dir(root / "lost.toml");
  // Mixes good items with a scenario that doesn't exist and a value that isn't an item. The stack
  // is refused as a whole: the good part isn't written, and not even the output folder is created.
  items.push_back(lost), items.push_back(top), items.push_back(hud), items.push_back(int64_t(1));
  Dictionary refused = call("stack", {items, dir(routers), dir(root / "addons"), dir(root / "out" / "s.toml")});
  EXPECT_FALSE(bool(refused["playable"]));
  EXPECT_EQ(String(refused["path"]).utf8(), "");
  EXPECT_FALSE(fs::exists(root / "out"));

  Array good;
  good.push_back(top), good.push_back(hud);
  const fs::path out = root / "out" / "s.toml";
  Dictionary stacked = call("stack", {good, dir(routers), dir(root / "addons"), dir(out)});
  EXPECT_EQ(keys_of(stacked), (std::vector<std::string>{"playable", "problems", "notes", "name", "path"}));
  EXPECT_TRUE(bool(stacked["playable"])) << String(Variant(stacked["problems"])).utf8();
  EXPECT_EQ(String(stacked["path"]).utf8(), out.string());
  EXPECT_TRUE(fs::exists(out));
  // A folder where the file should go: the stack isn't written, and says why.
  fs::create_directories(root / "taken.toml");
  // The items are the same that worked a moment ago, so the failure comes from the target alone. A
  // stack that couldn't be written must not be called playable, and its path stays empty.
  Dictionary blocked = call("stack", {good, dir(routers), dir(root / "addons"), dir(root / "taken.toml")});
  EXPECT_FALSE(bool(blocked["playable"]));
  EXPECT_EQ(String(blocked["path"]).utf8(), "");
}

TEST_F(Sessions, ReportCompatStoresTheLineAndPostsTheSameText) {
  // Stands in for the report service on this machine, so the test can look at the request that was
  // really sent.
  korvex_testing::LoopbackServer server([](const korvex_testing::HttpRequest&, korvex_testing::Connection& c) {
    c.send(korvex_testing::response(200, "ok"));
  });
  // Turns reporting on and points it at the local server. The settings file must be in place
  // before report_compat is called, since the address comes from it.
  write(root / "appdata" / "Korvex" / "settings.toml",
        "hubs = []\ncompat_reports = true\nreport_url = \"" + server.address("/compat") + "\"\nupdate_url = \"\"\n");
  const size_t threads = korvex_godot::testing::threads_running();
  Variant nothing = call("report_compat", {"echo", true, "fine", dir(routers), dir(tools)});
  EXPECT_EQ(nothing.get_type(), Variant::NIL);
  const fs::path file = root / "appdata" / "Korvex" / "reports" / "compat.jsonl";
  ASSERT_TRUE(fs::exists(file));
  const std::string line = read(file);
  // The report is sent on another thread, so this polls. The body is the stored line without its
  // line break, which shows that the same text is kept and sent.
  ASSERT_TRUE(korvex_testing::eventually([&] { return server.last_request().body + "\n" == line; }));
  EXPECT_EQ(server.last_request().method, "POST");
  // The sender ends by itself once its one request is done.
  EXPECT_TRUE(korvex_testing::eventually([&] { return korvex_godot::testing::threads_running() == threads; }));
  Array games = call("list_games", {dir(routers), dir(tools)});
  // The stored report is read back into the game list, so the result of the last run shows in
  // Echo's row.
  EXPECT_EQ(String(Dictionary(games[1])["compat"]).utf8(), "Worked last time on this PC");
  // An unknown router stores nothing.
  call("report_compat", {"nope", false, "", dir(routers), dir(tools)});
  EXPECT_EQ(read(file), line);
}

TEST_F(Sessions, AReportThatCantBeSentIsPrintedAndStaysStored) {
  // Port 1 on this machine isn't expected to have a server, so the connection fails without
  // depending on any network.
  write(root / "appdata" / "Korvex" / "settings.toml",
        "compat_reports = true\nreport_url = \"http://127.0.0.1:1/compat\"\n");
  const size_t threads = korvex_godot::testing::threads_running();
  call("report_compat", {"echo", false, "crashed", dir(routers), dir(tools)});
  // The failure arises on the sending thread after report_compat has returned, so it can't be part
  // of a result and has to be awaited in the printed output. Only the start of the line is
  // compared, as the system's reason follows it.
  ASSERT_TRUE(korvex_testing::eventually([] {
    for (auto& line : output_lines(Kind::PRINT))
      if (line.rfind("[compat] couldn't send a report: ", 0) == 0) return true;
    return false;
  }));
  // The report is stored whether or not it can be sent, so a failed connection doesn't lose it.
  EXPECT_NE(read(root / "appdata" / "Korvex" / "reports" / "compat.jsonl").find("\"detail\":\"crashed\""),
            std::string::npos);
  EXPECT_TRUE(korvex_testing::eventually([&] { return korvex_godot::testing::threads_running() == threads; }));
}

}  // namespace
