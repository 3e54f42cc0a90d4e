// The sessions services as the engine's sessions class calls them, without
// the engine: on a fixture tree of routers, games, scenarios and addons made
// for each test in a scratch folder, with the user data folder (LOCALAPPDATA)
// and HOME inside it. No game is started here (the engine's tests start
// real ones).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "korvex/host/sessions/catalogue.hpp"
#include "korvex/host/sessions/compat.hpp"
#include "korvex/host/sessions/drafts.hpp"
#include "korvex/host/sessions/my_games.hpp"
#include "korvex/host/sessions/plans.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/eventually.hpp"
#include "korvex/testing/loopback_server.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_host::sessions {
namespace {

namespace fs = std::filesystem;

// Makes the missing folders above the path first, since an ofstream creates a file but no folder.
// An earlier file is replaced, which the rewritten manifest below relies on. Binary mode keeps
// "\n" as one byte on Windows, so texts compare equal when read back.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends, before
  // a service reads it.
  std::ofstream(path, std::ios::binary) << text;
}

// A missing file and an empty one both give an empty string, so callers compare with a text that
// isn't empty or check for the file first.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// TOML's basic string of a path (backslashes of Windows paths escaped).
std::string quoted(const fs::path& path) {
  std::string out = "\"";
  // generic_string already turns Windows separators into forward slashes; the escape matters for
  // quotes and for systems where a backslash is an ordinary character in a name. A folder a"b
  // comes out as "a\"b".
  for (char c : path.generic_string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Each test gets its own object, so a tree that one test changes (a setup, an undo, a stack) isn't
// seen by the next. The tests take their expected counts, sums and sentences from the manifests
// and scenarios written in SetUp; a block or game added there changes them.
class Desk : public ::testing::Test {
 protected:
  // The routers: a game found in the tools folder, one that needs setup, one
  // whose game isn't on this PC, and one builtin.
  void SetUp() override {
    // A stub that is found by its path and not run: the manifest's game_exe names another file, so
    // finding the game and seeing it run stay separate.
    write(tools / "echo.exe", "MZ");
    // Written in reverse order on purpose of the catalogue test, which expects the choices as x,
    // then y.
    write(tools / "mobs.txt", "y\nx\n");
    // Makes the game's folder exist without kit.txt in it, which is what leaves this game at
    // "Needs setup".
    write(root / "games" / "Needs" / "Needs.exe", "MZ");
    // {game} becomes the folder of the echo.exe that was found, so mobs.txt is read from the tools
    // folder. The setting `pick` has no default of its own, and `speed` has no limits; the
    // catalogue test checks what stands in for both.
    write(routers / "echo" / "router.toml",
          "[router]\nid = \"echo\"\nname = \"Echo\"\nversion = \"1.0\"\ngame_exe = \"korvex_no_such_game.exe\"\n"
          "[router.units]\nlength = \"cm\"\nup_axis = \"y\"\n"
          "[router.detect]\npaths = [\"{tools}/echo.exe\"]\n"
          "[router.launch]\nexe = \"{tools}/echo.exe\"\nargs = [\"{setting.a}\", \"{game}\"]\n"
          "[router.anticheat]\nname = \"Guard\"\noff_mode = \"-nocheat\"\nprocesses = [\"guard.exe\"]\nmodules = []\n"
          "[[block]]\nid = \"echo.world\"\nname = \"Echo World\"\nkind = \"world\"\ngives = [\"collision\"]\n"
          "cost = { ram_gb = 2 }\n"
          "[[block.setting]]\nid = \"a\"\nname = \"A\"\nkind = \"text\"\ndefault = \"\"\n"
          "[[block.setting]]\nid = \"speed\"\nname = \"Speed\"\nkind = \"number\"\ndefault = 1.5\n"
          "[[block.setting]]\nid = \"fog\"\nname = \"Fog\"\nkind = \"toggle\"\ndefault = true\n"
          "[[block.setting]]\nid = \"pick\"\nname = \"Pick\"\nkind = \"choice\"\nchoices_from = \"mobs\"\n"
          "[[block.content]]\nwhat = \"mobs\"\nfile = \"{game}/mobs.txt\"\nkeys = \"*\"\n");
    write(routers / "needs" / "kit.txt", "kit");
    // installed_when names the very file the setup step copies, so the copy turns the status to
    // "Ready" and its removal turns it back. The hero block gives no RAM cost, which the draft's
    // sum relies on.
    write(routers / "needs" / "router.toml",
          "[router]\nid = \"needs\"\nname = \"Needs\"\nversion = \"2.0\"\n"
          "[router.units]\nlength = \"m\"\nup_axis = \"y\"\n"
          "[router.detect]\npaths = [" +
              quoted(root / "games" / "Needs") +
              "]\n"
              "[router.setup]\ninstalled_when = \"{game}/kit.txt\"\n"
              "[[router.setup.step]]\ncopy = \"{router}/kit.txt\"\nto = \"{game}/kit.txt\"\n"
              "[[block]]\nid = \"needs.hero\"\nname = \"Needs Hero\"\nkind = \"character\"\nneeds = [\"collision\"]\n");
    // Detection points at a folder that isn't made, so the game is not installed. There is no
    // setup section either, which gives the "has no setup recipe" answer, while the block's
    // content still needs {game}.
    write(routers / "absent" / "router.toml",
          "[router]\nid = \"absent\"\nname = \"Absent\"\nversion = \"1\"\n"
          "[router.units]\nlength = \"m\"\nup_axis = \"y\"\n"
          "[router.detect]\npaths = [" +
              quoted(root / "nowhere") +
              "]\n"
              "[[block]]\nid = \"absent.npcs\"\nname = \"Absent NPCs\"\nkind = \"npc_group\"\n"
              "[[block.content]]\nwhat = \"npcs\"\nfile = \"{game}/npcs.txt\"\nkeys = \"*\"\n");
    // The builtin router has no game to find: it is missing from the games list and from the
    // ownership counts, but its block is in the catalogue as "Ready" and its 0.5 GB counts.
    write(routers / "host" / "router.toml",
          "[router]\nid = \"host\"\nname = \"Host\"\nversion = \"1\"\n"
          "[router.units]\nlength = \"m\"\nup_axis = \"y\"\n[router.link]\nprotocol = \"builtin\"\n"
          "[[block]]\nid = \"host.sky\"\nname = \"Sky\"\nkind = \"system\"\ncost = { ram_gb = 0.5 }\n");
    // The title is a single space, to show that a blank one is replaced by the scenario's name
    // when read. The setting holds a space, to show that it stays one launch argument.
    write(scenarios / "echo.toml",
          "[scenario]\nname = \"Echo\"\ndescription = \"d\"\n[experience]\ntitle = \" \"\n"
          "[[block]]\nuse = \"echo.world\"\nsettings = { a = \"two words\" }\n"
          "[[block]]\nuse = \"host.sky\"\n"
          "[[device]]\ntype = \"lamp\"\nat = [1.0, 2.0, 3.0]\n");
    write(scenarios / "needs.toml",
          "[scenario]\nname = \"Needs\"\n[[block]]\nuse = \"echo.world\"\n[[block]]\nuse = \"needs.hero\"\n");
    write(scenarios / "mixed.toml",
          "[scenario]\nname = \"Mixed\"\n[[block]]\nuse = \"echo.world\"\n[[block]]\nuse = \"absent.npcs\"\n");
    // The table header isn't closed, so the file can't be read as TOML.
    write(scenarios / "broken.toml", "[scenario\n");
    // Shares its stem with echo.toml, which makes it that scenario's cover; the other scenarios
    // have no such picture.
    write(scenarios / "echo.png", "png");
  }

  std::string dir(const fs::path& path) const { return path.string(); }

  // Members are initialised in the order they are declared, and the paths, strings and variables
  // below are built from root, so it has to stay first.
  const fs::path root = korvex_testing::scratch_folder("host-sessions");
  const fs::path routers = root / "program" / "routers";
  const fs::path tools = root / "tools";
  const fs::path scenarios = root / "scenarios";
  const std::string routers_dir = routers.string();
  const std::string tools_dir = tools.string();
  // User data goes below root, so journals, settings and reports of a test don't mix with those of
  // the person running it. The compat test writes its settings file under this same folder.
  korvex_testing::ScopedVariable local{"LOCALAPPDATA", (root / "appdata").string()};
  korvex_testing::ScopedVariable home{"HOME", (root / "home").string()};
  // By the XDG convention a set XDG_DATA_HOME wins over the default below HOME, so a value from
  // the machine would lead user data out of root.
  korvex_testing::ScopedVariable xdg{"XDG_DATA_HOME", std::nullopt};
};

// One setup is followed through four undos: two are refused and must leave kit.txt and the journal
// as they were, the third succeeds, and the fourth finds no journal. The order matters, since each
// step starts from the state the last one left.
TEST_F(Desk, TheGamesListAndSetupWithItsUndo) {
  // Lists the games anew at each call, so it shows the disk as it is then. The pair is the status
  // and whether a setup can be undone.
  auto statuses = [&] {
    std::map<std::string, std::pair<std::string, bool>> by_router;
    for (const GameRow& row : list_games(routers_dir, tools_dir)) by_router[row.router] = {row.status, row.can_undo};
    return by_router;
  };
  using Row = std::pair<std::string, bool>;
  EXPECT_EQ(statuses(),
            (std::map<std::string, Row>{
                {"absent", {"Not installed", false}}, {"echo", {"Ready", false}}, {"needs", {"Needs setup", false}}}));
  const std::vector<GameRow> rows = list_games(routers_dir, tools_dir);
  // The rows come as absent, echo, needs; the size is asserted because the checks below use fixed
  // indexes.
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[1].game_exe, "korvex_no_such_game.exe");
  EXPECT_EQ(rows[1].location, tools / "echo.exe");
  EXPECT_FALSE(rows[0].location);
  EXPECT_EQ(rows[1].steam_app, 0u);

  ASSERT_TRUE(setup_game("needs", routers_dir, tools_dir));
  EXPECT_EQ(read(root / "games" / "Needs" / "kit.txt"), "kit");
  EXPECT_EQ(statuses().at("needs"), (Row{"Ready", true}));
  // Undo acts only in the game's folder detection finds: without the router
  // installed there is none, and the journal stays for later.
  fs::create_directories(root / "no-routers");
  // The folder exists but holds no router, so the refusal is about the unknown id and not about a
  // folder that can't be opened.
  auto unfound = undo_setup("needs", (root / "no-routers").string(), tools_dir);
  ASSERT_FALSE(unfound);
  EXPECT_EQ(unfound.error(),
            "Korvex can't undo its setup of `needs` now: no installed router has that id, so Korvex can't tell which "
            "game folder to put back (the journal is kept; install the router again to undo)");
  EXPECT_EQ(read(root / "games" / "Needs" / "kit.txt"), "kit");
  // Still undoable: the refusal has not used up the journal.
  EXPECT_EQ(statuses().at("needs"), (Row{"Ready", true}));
  // A routers folder whose router finds another copy of the game keeps the
  // journal too, and says how to undo it; it can still be undone.
  const fs::path moved = root / "moved-routers";
  const fs::path other_game = root / "games" / "Needs copy";
  fs::create_directories(moved);
  fs::copy(routers / "needs", moved / "needs", fs::copy_options::recursive);
  std::string manifest = read(moved / "needs" / "router.toml");
  // Has to be quoted just as SetUp did it. With any other spelling find returns npos, and replace
  // throws out_of_range.
  const std::string game_text = quoted(root / "games" / "Needs");
  manifest.replace(manifest.find(game_text), game_text.size(), quoted(other_game));
  write(moved / "needs" / "router.toml", manifest);
  // The other copy must exist, both for detection to find it and for its real path to be taken
  // below.
  fs::create_directories(other_game);
  auto elsewhere = undo_setup("needs", moved.string(), tools_dir);
  ASSERT_FALSE(elsewhere);
  // Both by their real paths, as setup takes a game's folder.
  const auto real = [](const fs::path& path) {
    // The result is dereferenced without a check, so this is for folders that exist. The expected
    // message needs resolved paths because a scratch folder may lie behind a symbolic link.
    return korvex_platform::files::path_text(*korvex_platform::files::real_path(path));
  };
  const std::string made_in = real(root / "games" / "Needs");
  EXPECT_EQ(elsewhere.error(), "Korvex can't undo its setup of `needs` now: that setup changed the game's folder " +
                                   made_in + ", but the router finds the game in " + real(other_game) +
                                   " (the journal is kept; to undo, put the game back in " + made_in +
                                   ", or undo with a routers folder whose router finds it there)");
  EXPECT_EQ(read(root / "games" / "Needs" / "kit.txt"), "kit");
  EXPECT_EQ(statuses().at("needs"), (Row{"Ready", true}));
  // With the first routers folder, detection and journal name the same game folder again, so the
  // undo goes through and removes the copied file.
  ASSERT_TRUE(undo_setup("needs", routers_dir, tools_dir));
  EXPECT_FALSE(fs::exists(root / "games" / "Needs" / "kit.txt"));

  const std::string no_journal = "Korvex didn't set up `{}` (no journal), so there's nothing to undo";
  auto refused = [&](const std::string& id) {
    std::string text = no_journal;
    // Puts the id in place of the two characters {}, so "needs" gives "Korvex didn't set up
    // `needs` (no journal), ...".
    return text.replace(text.find("{}"), 2, id);
  };
  struct Case {
    korvex::Result<void, std::string> result;
    std::string error;
  };
  // The calls run while the array is built, in this order and after the undo above, so the first
  // one finds its journal gone. 4294967297 is 2^32 + 1: cut to 32 bits it would be 1, a valid id,
  // so the range has to be checked before the number is narrowed.
  const Case cases[] = {
      {undo_setup("needs", routers_dir, tools_dir), refused("needs")},
      {setup_game("absent", routers_dir, tools_dir), "Absent has no setup recipe"},
      {setup_game("nope", routers_dir, tools_dir), "no router `nope`"},
      // Ids that can't name a folder are refused before a path is made of them.
      {undo_setup("../needs", routers_dir, tools_dir), refused("../needs")},
      {undo_setup("", routers_dir, tools_dir), refused("")},
      {undo_setup("a/b", routers_dir, tools_dir), refused("a/b")},
      {close_process(0), "0 isn't a process id (they run from 1 to 4294967295)"},
      {close_process(4294967297), "4294967297 isn't a process id (they run from 1 to 4294967295)"},
      {start_game(LaunchError{"the launch recipe has no exe"}), "the launch recipe has no exe"},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.result) << c.error;
    EXPECT_EQ(c.result.error(), c.error);
  }
  // The counterpart of the last case above: the error's text decides, and an empty one counts as
  // success.
  EXPECT_TRUE(start_game(LaunchError{""}));  // a game without a launch starts nothing
  EXPECT_FALSE(is_running("korvex_no_such_game.exe"));
}

TEST_F(Desk, TheCatalogueListsEveryBlockWithItsContentAndSettings) {
  const std::vector<CatalogueBlock> blocks = list_blocks(routers_dir, tools_dir);
  std::vector<std::string> ids, statuses;
  // Both lists grow in the same pass, so an index means the same block in each. The checks below
  // use these positions.
  for (const CatalogueBlock& block : blocks) ids.push_back(block.id), statuses.push_back(block.status);
  EXPECT_EQ(ids, (std::vector<std::string>{"absent.npcs", "echo.world", "host.sky", "needs.hero"}));
  EXPECT_EQ(statuses, (std::vector<std::string>{"Not installed", "Ready", "Ready", "Needs setup"}));
  // No content at all is an empty optional. Content that can't be read, as in the first block, is
  // still listed and carries its reason in `problem`.
  EXPECT_FALSE(blocks[2].content);
  ASSERT_TRUE(blocks[0].content);
  EXPECT_EQ(blocks[0].content->at(0).problem,
            "`{game}/npcs.txt` uses {game}, the game's folder, but Korvex didn't find the game on this PC (see "
            "[router.detect])");
  const CatalogueBlock& echo = blocks[1];
  EXPECT_EQ(echo.ram_gb, 2.0);
  ASSERT_TRUE(echo.content);
  EXPECT_EQ(echo.content->at(0).problem, "");
  ASSERT_EQ(echo.settings.size(), 4u);
  const CatalogueSetting& pick = echo.settings[3];
  // The file holds y, then x, so the choices are sorted and not taken in file order. The default
  // is therefore x, although y is the file's first line.
  EXPECT_EQ(pick.choices, (std::vector<std::string>{"x", "y"}));
  EXPECT_EQ(pick.choice_names, (std::vector<std::string>{"X", "Y"}));
  EXPECT_EQ(pick.default_value, SettingDefault(std::string("x")));  // the first choice
  EXPECT_EQ(echo.settings[1].default_value, SettingDefault(1.5));
  EXPECT_EQ(echo.settings[2].default_value, SettingDefault(true));
  // A number without limits in its manifest gets the whole range of a double. lowest() is the most
  // negative value, whereas min() would be the smallest positive one.
  EXPECT_EQ(echo.settings[1].min, std::numeric_limits<double>::lowest());
  EXPECT_EQ(echo.settings[1].max, std::numeric_limits<double>::max());
}

TEST_F(Desk, TheScenarioListTellsWhatKeepsEachFromBeingPlayed) {
  const ScenarioList listed = list_scenarios(scenarios, routers_dir, tools_dir);
  EXPECT_TRUE(listed.errors.empty());
  // Four .toml files; the picture beside them is no entry. An unreadable scenario counts as an
  // entry of its own and leaves `errors` empty.
  ASSERT_EQ(listed.scenarios.size(), 4u);
  const auto* broken = std::get_if<UnreadableScenario>(&listed.scenarios[0]);
  ASSERT_NE(broken, nullptr);
  EXPECT_EQ(broken->path, scenarios / "broken.toml");
  std::map<std::string, ListedScenario> by_name;
  // Starts after the unreadable entry; the rest must be readable and are looked up by name, so
  // their order isn't tested.
  for (size_t i = 1; i < listed.scenarios.size(); ++i) {
    const auto* entry = std::get_if<ListedScenario>(&listed.scenarios[i]);
    ASSERT_NE(entry, nullptr);
    by_name[entry->name] = *entry;
  }
  const ListedScenario& echo = by_name.at("Echo");
  EXPECT_TRUE(echo.problems.empty());
  // The scenario also uses host.sky, but a builtin router is no game that a player has to own.
  EXPECT_EQ(echo.games, std::vector<std::string>{"Echo"});
  EXPECT_EQ(echo.ram_gb, 3.5);  // 2 + 0.5 (builtin) + the host's 1
  EXPECT_EQ(echo.ownership, "You own the game this needs (Echo)");
  EXPECT_EQ(echo.cover, scenarios / "echo.png");
  ASSERT_TRUE(echo.experience);
  EXPECT_EQ(echo.experience->title, "Echo");  // a blank title takes the name
  EXPECT_EQ(by_name.at("Needs").problems,
            std::vector<std::string>{"Needs isn't set up for Korvex yet (My Games, then Set up)"});
  // Ownership follows from finding the game, not from setting it up: the same scenario has a setup
  // problem and still counts both games as owned.
  EXPECT_EQ(by_name.at("Needs").ownership, "You own all 2 games this needs");
  EXPECT_FALSE(by_name.at("Needs").cover);
  EXPECT_EQ(by_name.at("Mixed").ownership, "You own 1 of the 2 games this needs (not Absent)");

  const ScenarioList none = list_scenarios(root / "none", routers_dir, tools_dir);
  EXPECT_TRUE(none.scenarios.empty());
  ASSERT_EQ(none.errors.size(), 1u);
  // rfind from position 0 can match only at the start, so this tests the prefix and leaves the
  // system's own wording open.
  EXPECT_EQ(none.errors[0].rfind("[korvex] scenarios: ", 0), 0u);
  const ScenarioList no_routers = list_scenarios(scenarios, dir(root / "none"), tools_dir);
  ASSERT_FALSE(no_routers.errors.empty());
  EXPECT_EQ(no_routers.errors[0].rfind("[korvex] routers: ", 0), 0u);
}

TEST_F(Desk, APlanResolvesEachGamesLaunch) {
  auto planned = plan_scenario(scenarios / "echo.toml", routers_dir, tools_dir);
  ASSERT_TRUE(planned) << planned.error();
  const PlanView& view = planned->view;
  ASSERT_EQ(view.plan.games.size(), 2u);
  // The view's games run parallel to the plan's: index 0 is echo and index 1 the builtin host.
  ASSERT_EQ(view.games.size(), 2u);
  ASSERT_TRUE(view.games[0].anticheat);
  EXPECT_EQ(view.games[0].anticheat->off_mode, "-nocheat");
  ASSERT_TRUE(view.games[0].launch);
  const auto* program = std::get_if<LaunchProgram>(&*view.games[0].launch);
  // The message is built only when the check fails, so the LaunchError is read only if the launch
  // isn't a program.
  ASSERT_NE(program, nullptr) << std::get<LaunchError>(*view.games[0].launch).error;
  // Compared as paths, not as texts, because the separators may differ on Windows.
  EXPECT_EQ(fs::path(program->exe), tools / "echo.exe");
  ASSERT_EQ(program->args.size(), 2u);
  EXPECT_EQ(program->args[0], "two words");
  EXPECT_EQ(fs::path(program->args[1]), tools);  // {game}: the folder the game was found in
  EXPECT_FALSE(view.games[1].launch);            // the builtin game has no recipe
  EXPECT_FALSE(view.games[1].anticheat);
  ASSERT_TRUE(planned->experience);
  EXPECT_EQ(planned->experience->title, "Echo");
  ASSERT_EQ(planned->devices.size(), 1u);
  EXPECT_EQ(planned->devices[0].type, "lamp");

  auto missing = plan_scenario(root / "none.toml", routers_dir, tools_dir);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("none.toml"), std::string::npos);
  // Missing routers fail a plan outright, while the scenario list above reports them as a line in
  // `errors`.
  EXPECT_FALSE(plan_scenario(scenarios / "echo.toml", dir(root / "none"), tools_dir));

  Draft draft;
  draft.scenario.scenario.name = "Draft";
  draft.scenario.block.push_back({});
  draft.scenario.block.back().use = "echo.world";
  draft.scenario.block.push_back({});
  draft.scenario.block.back().use = "needs.hero";
  const DraftPlan drafted = plan_draft(draft, routers_dir, tools_dir);
  ASSERT_FALSE(drafted.connections.empty());
  EXPECT_EQ(drafted.ram_gb, 3.0);  // 2 + the host's 1
  // The check inside the loop would pass unnoticed if no connection needed collision; the flag
  // makes sure that one was seen.
  bool collision = false;
  for (const DraftConnection& c : drafted.connections)
    if (c.need == "collision") {
      collision = true;
      // echo.world gives collision, but the draft names no provider for it, so the connection
      // isn't marked as chosen.
      EXPECT_FALSE(c.chosen);
    }
  EXPECT_TRUE(collision);
}

TEST_F(Desk, DraftsRoundTripAndAreWrittenWholeOrNotAtAll) {
  std::optional<Draft> draft = load_draft(scenarios / "echo.toml");
  ASSERT_TRUE(draft);
  // The draft keeps the experience as the text of its table without the [experience] header, and
  // with the blank title as written.
  EXPECT_EQ(draft->experience_toml.find("title = \" \""), 0u) << draft->experience_toml;
  const fs::path saved = root / "new" / "deeper" / "echo.toml";
  ASSERT_TRUE(save_draft(*draft, saved));
  std::optional<Draft> back = load_draft(saved);
  ASSERT_TRUE(back);
  // Compared as parsed values, so the saved file may be laid out differently from the one it came
  // from.
  EXPECT_EQ(back->scenario, draft->scenario);
  EXPECT_EQ(back->experience_toml, draft->experience_toml);

  // Taken after the good save; both refused saves aim at the same file and must leave these bytes
  // alone.
  const std::string before = read(saved);
  Draft nameless;
  nameless.scenario.scenario.name = "   ";
  auto refused = save_draft(nameless, saved);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "give the scenario a name first");
  Draft bad;
  // The byte 0xff can't occur in UTF-8, which TOML requires, so this fails later than the missing
  // name, when the text is made.
  bad.scenario.scenario.name = "bad \xff name";  // a text TOML can't hold: nothing is written
  EXPECT_FALSE(save_draft(bad, saved));
  EXPECT_EQ(read(saved), before);
  EXPECT_FALSE(load_draft(scenarios / "broken.toml"));

  // An experience text that is blank or doesn't read gives none.
  for (const char* text : {"", "  \n", "not = [toml"}) {
    // A bad experience text doesn't make the scenario fail; it just has no experience.
    EXPECT_FALSE(scenario_of({draft->scenario, text}).experience) << text;
  }
  EXPECT_TRUE(scenario_of({draft->scenario, "title = \"T\"\n"}).experience);

  // save_devices keeps the rest of the scenario and writes every device anew.
  ASSERT_TRUE(save_devices(saved, {}));
  back = load_draft(saved);
  ASSERT_TRUE(back);
  // The empty list replaces the lamp that came along from echo.toml, while both blocks stay.
  EXPECT_TRUE(back->scenario.device.empty());
  EXPECT_EQ(back->scenario.block.size(), 2u);
  // A scenario that can't be read is refused instead of being replaced by one that holds just the
  // devices.
  EXPECT_FALSE(save_devices(scenarios / "broken.toml", {}));
  EXPECT_EQ(read(scenarios / "broken.toml"), "[scenario\n");
}

TEST_F(Desk, StackingWritesAPlayableStackWholeAndNothingElse) {
  write(root / "addons" / "hud" / "init.lua", "--- Shows the HUD\n");
  const std::vector<StackPick> good{{StackPick::Kind::scenario, dir(scenarios / "echo.toml")},
                                    {StackPick::Kind::addon, "hud"}};
  std::vector<StackPick> lost = good;
  // The lost scenario goes before two good picks: one bad pick refuses the whole stack, and not
  // even the output folder is made.
  lost.insert(lost.begin(), {StackPick::Kind::scenario, dir(root / "lost.toml")});
  const StackOutcome refused = stack(lost, routers_dir, root / "addons", dir(root / "out" / "s.toml"));
  EXPECT_FALSE(refused.problems.empty());
  EXPECT_EQ(refused.path, "");
  EXPECT_FALSE(fs::exists(root / "out"));

  const std::string out = dir(root / "out" / "s.toml");
  const StackOutcome stacked = stack(good, routers_dir, root / "addons", out);
  // problems[0] is read only when the check fails, and then the list has an entry.
  EXPECT_TRUE(stacked.problems.empty()) << stacked.problems[0];
  EXPECT_EQ(stacked.name, "Echo + hud");
  EXPECT_EQ(stacked.path, out);
  EXPECT_TRUE(fs::exists(out));
  // A folder where the file should go: the stack isn't written, and says why.
  fs::create_directories(root / "taken.toml");
  const StackOutcome blocked = stack(good, routers_dir, root / "addons", dir(root / "taken.toml"));
  EXPECT_FALSE(blocked.problems.empty());
  // An empty path means that no stack was written; callers can tell by it as well as by the
  // problems.
  EXPECT_EQ(blocked.path, "");
}

TEST_F(Desk, ACompatReportIsStoredSentAndShownInTheGamesList) {
  korvex_testing::LoopbackServer server([](const korvex_testing::HttpRequest&, korvex_testing::Connection& c) {
    c.send(korvex_testing::response(200, "ok"));
  });
  // The settings lie where LOCALAPPDATA now points. They switch reports on and send them to the
  // local server, so this has to be written before the report is made.
  write(root / "appdata" / "Korvex" / "settings.toml",
        "hubs = []\ncompat_reports = true\nreport_url = \"" + server.address("/compat") + "\"\nupdate_url = \"\"\n");
  std::vector<std::string> warnings;
  // The first callback collects its lines for the check at the end; a line to the second fails the
  // test at once.
  const CompatLines lines{[&](const std::string& line) { warnings.push_back(line); },
                          [](const std::string& line) { ADD_FAILURE() << line; }};
  report_compat("echo", true, "fine", routers_dir, tools_dir, lines);
  const fs::path file = root / "appdata" / "Korvex" / "reports" / "compat.jsonl";
  ASSERT_TRUE(fs::exists(file));
  const std::string line = read(file);
  // The report is stored when the call returns, but it may still be on its way to the server, so
  // the test polls. The body sent is the stored line without its line break.
  ASSERT_TRUE(korvex_testing::eventually([&] { return server.last_request().body + "\n" == line; }));
  EXPECT_EQ(server.last_request().method, "POST");
  EXPECT_EQ(list_games(routers_dir, tools_dir)[1].compat, "Worked last time on this PC");
  // An unknown router stores nothing.
  report_compat("nope", false, "", routers_dir, tools_dir, lines);
  // The file still holds the one line from echo, and the check below shows that the unknown router
  // gave no warning either.
  EXPECT_EQ(read(file), line);
  EXPECT_TRUE(warnings.empty());
}

}  // namespace
}  // namespace korvex_host::sessions
