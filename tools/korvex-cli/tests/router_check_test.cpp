// The router check on small routers made in a scratch folder: every line form
// of the check as a table of cases (the whole report text compared), the
// check's cache folder against a folder or link planted at its name, and the
// report's printer and its live-test lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "korvex/base/system.hpp"
#include "korvex/cli/check_report/check_report.hpp"
#include "korvex/cli/router/router_check.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/tooling/conformance/report.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace conformance = korvex_tooling::conformance;

// Stands for Korvex's own routers in these tests. Its one World, `korvex.playground`, is where
// characters and other blocks that aren't Worlds are planned to play, and its `collision` port is
// what the `cave.bats` case gets from the Collision Hub. Changing the ids or `gives` here changes
// the expected plays lines.
constexpr std::string_view KORVEX_ROUTER = R"([router]
id = "korvex"
name = "Korvex"
version = "1.0.0"
units = { length = "m", up_axis = "y" }
link = { protocol = "builtin" }

[[block]]
id = "korvex.playground"
name = "Playground"
kind = "world"
gives = ["collision"]
)";

// The head of the router under check, without any block, so it doesn't load alone; one test relies
// on that. It ends inside the `[router]` table: a field put right after it, such as the `link` of
// the builtin case, still belongs to the router. Text that opens a new table must bring its own
// header.
constexpr std::string_view HEAD = R"([router]
id = "cave"
name = "Cave"
version = "0.2.0"
units = { length = "m", up_axis = "y" }
)";

// Starts with a line break so that it can follow HEAD, and ends inside its `[[block]]`, so a field
// appended to it, such as `docs = "docs"`, belongs to `cave.hero`.
constexpr std::string_view HERO = R"(
[[block]]
id = "cave.hero"
name = "Hero"
kind = "character"
)";

// Replaces every `from`, going on after the text it put in, so a `to` that holds `from` isn't
// replaced again: `a` to `aa` turns "aa" into "aaaa" and stops. `from` must not be empty, since an
// empty text is found at every position and the loop would never end.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// Makes the parent folders first, so a case can name a file several folders deep without listing
// those folders.
void write(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  // ASSERT leaves only this function, not the test that called it: after a failed write the test
  // is marked as failed but runs on, and its later comparisons may fail as a result.
  ASSERT_TRUE(files::write_whole(path, text));
}

// A scratch place: routers/ (the routers folder), work/ (the router under
// check) and game/ (its game). Texts name the place as {root}, written with
// forward slashes so that TOML keeps them as they are.
class Place {
 public:
  explicit Place(const std::string& name) : root_(korvex_testing::scratch_folder(name)) {}
  // The same form goes into the manifests and into the expected reports, so a path that the check
  // takes over from a manifest compares equal on every platform.
  std::string root_text() const { return replaced(files::path_text(root_), "\\", "/"); }
  // Fills in {root} alone. The placeholders {game}, {router}, {korvex} and {tools} stay in the
  // text, because the check itself must resolve them.
  std::string rooted(std::string_view text) const { return replaced(std::string(text), "{root}", root_text()); }
  // Bytes other than {root} are written as given, which the cases with a `router.lua` that isn't
  // text and with picture signatures need.
  void file(std::string_view relative, std::string_view text) const {
    write(root_ / files::path_from_utf8(relative), rooted(text));
  }
  void folder(std::string_view relative) const { fs::create_directories(root_ / files::path_from_utf8(relative)); }
  fs::path path(std::string_view relative) const { return root_ / files::path_from_utf8(relative); }
  // Runs the whole check on one folder of the place and gives the text form of its report. The
  // {korvex} and {tools} folders point into the place too, so the result hangs on what the case
  // wrote there, not on Korvex's own folders. Neither exists until a case puts a file in it, which
  // is how a list from {korvex} can be missing.
  std::string report(std::string_view work = "work") const {
    const std::vector<fs::path> routers{path("routers")};
    return check_report_text(run_router_check(path(work), routers, {}, {path("korvex"), path("tools")}));
  }

 private:
  fs::path root_;
};

// One row of the table. In `expected`, {root}, {work} and {routers} stand for paths, while the
// found game's folder and the {korvex} and {tools} folders are written @game@, @korvex@ and
// @tools@. Those need another mark because the real reports also print `{game}`, `{korvex}` and
// `{tools}` literally, in fixes and in paths quoted from the manifest, and these must stay as they
// are.
struct Case {
  // Also becomes part of the scratch folder's name, so keep it different for each case and free of
  // characters a folder's name can't hold.
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;  // relative path, text ({root} replaced)
  // Folders made without files in them. An empty `game` is enough for the game to be found, and an
  // empty `game/BattlEye` is enough for the anti-cheat line.
  std::vector<std::string_view> folders;
  std::string expected;  // the report text ({root} and {routers} replaced)
  // When false, `routers` exists but holds no Korvex router, so `cave.hero` has no World to play
  // in and its plays line fails.
  bool with_korvex = true;
  // The folder to check, relative to the place. One case points it at `routers/cave`, so that the
  // router under check is itself the installed copy.
  std::string_view work = "work";
};

// Gives three setup states by which files lie in the game's folder: without `loader.dll` the
// player must first install Loader, with it but without `korvex.txt` setup isn't done yet, and
// with both it is done. It holds no steps, so tests append their own.
constexpr std::string_view SETUP = R"(
[router.setup]
installed_when = "{game}/korvex.txt"

[[router.setup.require]]
name = "Loader"
check = "{game}/loader.dll"
guide = "install the loader"
)";

// Brings its own `cave.hero` block, so it follows HEAD directly and not HERO. Its four lists each
// reach another outcome: a folder read with icons, the same folder with a pattern that matches
// nothing, a path that isn't there, and a file of a kind that content lists don't read.
constexpr std::string_view LISTS = R"(
[[block]]
id = "cave.hero"
name = "Hero"
kind = "character"

[[block.content]]
what = "mobs"
file = "{game}/mobs"
keys = "*.png"
icon = "*.png"

[[block.content]]
what = "maps"
file = "{game}/mobs"
keys = "*.map"

[[block.content]]
what = "saves"
file = "{korvex}/saves"
keys = "*"

[[block.content]]
what = "sounds"
file = "{korvex}/sounds.ogg"
keys = "*"
)";

// The last check line of each case that isn't a builtin router, as none of them has a conformance
// record. {work} is filled in by the test, or by the case itself when it checks another folder.
constexpr std::string_view NO_CONFORMANCE =
    "note conformance: not run yet; run `korvex-cli router conform {work}` with the game running and Korvex closed "
    "before publishing\n";

// Builds the table from shared pieces, so a change to the wording of a common line is made in one
// place. The pieces are joined in the order the report prints them.
std::vector<Case> cases() {
  const std::string head(HEAD);
  const std::string hero(HERO);
  // A router whose only block is a World. It plays by itself, so cases about detection, launch and
  // setup need nothing from the playground for their plays line.
  const std::string base = head + "\n[[block]]\nid = \"cave.world\"\nname = \"Cave\"\nkind = \"world\"\n";
  const std::string world_plays = "ok   cave.world plays as the World\n";
  const std::string setup(SETUP);
  const std::string lists(LISTS);
  // {root} is filled in when the manifest is written, so this is a full path. The game counts as
  // found as soon as the case makes a `game` folder or a file in it.
  const std::string detect = "\n[router.detect]\npaths = [\"{root}/game\"]\n";
  // A string rather than a view, so that it can be joined with `+` and handed to `replaced`.
  const std::string tail = std::string(NO_CONFORMANCE);
  const std::string hero_plays = "ok   cave.hero plays in korvex.playground: the player plays as it\n";
  // The note for a router without `[router.detect]`. Cases that have one but don't find the game
  // spell out their own reason instead.
  const std::string not_found =
      "note the game isn't found on this PC: no [router.detect]: Korvex looks for the launch program or Steam app\n";
  const std::string no_launch = "note launch: no [router.launch]: players start the game themselves\n";
  // Steps `korvex-cli setup` refuses, each for a rule of its own, around ones
  // it takes (the last is left to the PC that has the variable).
  const std::string refused_steps =
      "\n[[router.setup.step]]\ncopy = \"{router}/router.toml\"\nto = \"{game}/Mods/router.toml\"\n"
      "\n[[router.setup.step]]\nadd_line = \"x\"\nto = \"{game}/../outside.txt\"\n"
      "\n[[router.setup.step]]\nadd_line = \"x\"\nto = \"{root}/abs.txt\"\n"
      "\n[[router.setup.step]]\ncopy = \"{router}/router.toml\"\nto = \"{game}/<Project>/Binaries/router.toml\"\n"
      "\n[[router.setup.step]]\ncopy = \"{root}/elsewhere/x\"\nto = \"{game}/x\"\n"
      "\n[[router.setup.step]]\nadd_line = \"x\"\nto = \"%KORVEX_ROUTER_CHECK_UNSET%/x.ini\"\n";
  // The one FAIL line for all the refused steps. Steps 1 and 6 aren't in it, since setup takes the
  // first and the last rests on an unset variable. Steps 2 and 3 break the same rule and share one
  // clause in the fix, so four problems give three clauses. `game` is the folder as the report
  // prints it: @game@ when the game is found, or the bare placeholder `{game}` when it isn't, as
  // the steps are judged either way.
  const auto refused_line = [](const std::string& game) {
    return "FAIL setup: setup step 2: " + game + "/../outside.txt lies outside the game's folder " + game +
           ", and a recipe may only write inside it; setup step 3: {root}/abs.txt lies outside the game's folder " +
           game + ", and a recipe may only write inside it; setup step 4: " + game +
           "/<Project>/Binaries/router.toml has the name `<Project>`, which Windows can't give a file or a folder; "
           "setup step 5: {root}/elsewhere/x lies outside the folders a recipe may copy from ({work}, @korvex@, "
           "@tools@, " +
           game +
           ")\n"
           "     fix: a step writes only inside {game}; fill in what `router new` left in angle brackets (<Project>); "
           "a step copies only from {router}, {korvex}, {tools} or {game} (docs/block-manifest.md, \"Paths and "
           "placeholders\")\n";
  };
  // Lines come in a fixed order: the manifest, `router.lua`, the plays lines, the game, its
  // anti-cheat, the launch, then setup or content lists, and conformance last. The verdict counts
  // ok and FAIL lines but not notes: "setup missing a requirement" has three ok lines and three
  // notes and ends in "PASS (3 ok, 0 failed)". A single FAIL makes the whole report fail. In
  // "content lists", six of the seven files match `*.png`, the line names the first five, and the
  // two that begin with a PNG signature count as icons.
  return {
      {"one block, an empty router.lua",
       {{"work/router.toml", head + hero}, {"work/router.lua", ""}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n"
       "ok   router.lua reads: Lua 5.4, 0 lines, only Router API names\n" +
           hero_plays + not_found + no_launch + tail + "PASS (3 ok, 0 failed)\n"},
      {"a docs path naming a folder",
       {{"work/router.toml", head + hero + "docs = \"docs\"\n"}},
       {"work/docs"},
       "FAIL router.toml: block `cave.hero`: docs file `docs` not found\n"
       "     fix: add the files, or remove `docs`\n" +
           hero_plays + not_found + no_launch + tail + "FAIL (1 ok, 1 failed)\n"},
      {"a router.lua that isn't text gives no line",
       {{"work/router.toml", base}, {"work/router.lua", "\xff\xfe-- \x80"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays + not_found + no_launch + tail +
           "PASS (2 ok, 0 failed)\n"},
      {"a router.lua with problems",
       {{"work/router.toml", head + hero}, {"work/router.lua", "Game.nothing()\nRouter.block(\"cave.bat\")\n"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n"
       "FAIL router.lua: line 1: `Game.nothing` isn't in the Router API (Game has: call, class, class_name, "
       "component, console, controller, find, find_all, full_name, get, is_a, load_scene, loaded, log, map, members, "
       "object, player, position, set, spawn, static, time, trace, valid, widget, world); line 2: `Router.block "
       "\"cave.bat\"`: router.toml has no block `cave.bat` (it has: cave.hero)\n"
       "     fix: docs/router-api.md lists every Game and Router function (types: docs/types/router-api.lua)\n" +
           hero_plays + not_found + no_launch + tail + "FAIL (2 ok, 1 failed)\n"},
      {"without Korvex's routers, the plays lines say where they were looked for; a World plays alone",
       {{"work/router.toml", head + hero +
                                 "\n[[block]]\nid = \"cave.world\"\nname = \"Cave\"\nkind = \"world\"\ngives = "
                                 "[\"layer:color+depth\", \"collision\", \"entities\"]\n"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 2 blocks\n"
       "FAIL cave.hero plays in a World: Korvex's own routers, with its playground `korvex.playground`, aren't in "
       "{routers}: there's no World to play it in\n"
       "     fix: `korvex-cli where` shows where Korvex's routers are; --routers DIR reads DIR alone, so leave it out "
       "or name that folder\n"
       "ok   cave.world plays as the World: its entities reach Korvex's entity registry, its collision reaches the "
       "Collision Hub, Korvex draws its picture\n" +
           not_found + no_launch + tail + "FAIL (2 ok, 1 failed)\n",
       false},
      {"what a block gets, and a block that can't be planned",
       {{"work/router.toml", head + "\n[[block]]\nid = \"cave.bats\"\nname = \"Bats\"\nkind = \"npc_group\"\nneeds = "
                                    "[\"collision\"]\ngives = [\"entities\"]\n"
                                    "\n[[block]]\nid = \"cave.eyes\"\nname = \"Eyes\"\nkind = \"system\"\nneeds = "
                                    "[\"pose:owl\"]\n"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 2 blocks\n"
       "ok   cave.bats plays in korvex.playground: its entities reach Korvex's entity registry; gets collision from "
       "the Collision Hub\n"
       "FAIL cave.eyes plays in korvex.playground: `cave.eyes` needs `pose:owl`, but no block in the scenario gives "
       "it\n"
       "     fix: check its `needs` and `gives` (docs/block-manifest.md, \"Ports\")\n" +
           not_found + no_launch + tail + "FAIL (2 ok, 1 failed)\n"},
      {"the work folder is the installed copy",
       {{"routers/cave/router.toml", head + hero}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + hero_plays + not_found + no_launch +
           replaced(tail, "{work}", "{routers}/cave") + "PASS (2 ok, 0 failed)\n",
       true,
       "routers/cave"},
      {"the router is installed elsewhere",
       {{"routers/cave/router.toml", head + hero}, {"work/router.toml", head + hero}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n"
       "note router id: `cave` is also installed in {routers}: this copy is checked in its place\n" +
           hero_plays + not_found + no_launch + tail + "PASS (2 ok, 0 failed)\n"},
      {"the game found, its anti-cheat undeclared, a program with one argument",
       {{"work/router.toml", base + detect + "\n[router.launch]\nexe = \"{game}/cave.exe\"\nargs = [\"-w\"]\n"},
        {"game/cave.exe", "MZ"}},
       {"game/BattlEye"},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "ok   the game is on this PC: @game@\n"
           "FAIL anti-cheat: the game ships BattlEye: Korvex runs such a game only in its own official anti-cheat-off "
           "mode; declare it in [router.anticheat] (name, off_mode, processes or modules) and start it that way in "
           "[router.launch]. Games without such a mode aren't supported\n"
           "ok   launch: @game@/cave.exe, 1 argument\n" +
           tail + "FAIL (4 ok, 1 failed)\n"},
      {"the anti-cheat declared, a program without arguments",
       {{"work/router.toml", base + detect +
                                 "\n[router.launch]\nexe = \"{game}/cave.exe\"\n\n[router.anticheat]\nname = "
                                 "\"BattlEye\"\noff_mode = \"-noBE\"\nprocesses = [\"BEService.exe\"]\n"},
        {"game/cave.exe", "MZ"}},
       {"game/BattlEye"},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "ok   the game is on this PC: @game@\n"
           "ok   anti-cheat: BattlEye ships with it; Korvex starts it in \"-noBE\" and refuses to attach while "
           "BattlEye "
           "runs\n"
           "ok   launch: @game@/cave.exe, 0 arguments\n" +
           tail + "PASS (5 ok, 0 failed)\n"},
      {"a launch climbing out of the game's folder",
       {{"work/router.toml", base + detect +
                                 "\n[router.launch]\nexe = \"{game}/bin\"\nargs = [\"{game}/../x\", "
                                 "\"{tools}\\\\..\"]\n"}},
       {"game"},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "ok   the game is on this PC: @game@\n"
           "FAIL launch: `{game}/../x` climbs out of a placeholder's folder with `..`, which breaks on another PC\n"
           "     fix: for the game's own folder use {game} (found through [router.detect]); see "
           "docs/block-manifest.md, "
           "\"Paths and placeholders\"\n" +
           tail + "FAIL (3 ok, 1 failed)\n"},
      {"paths that start from two folders",
       {{"work/router.toml", base +
                                 "\n[router.detect]\npaths = [\"{korvex}/{tools}/cave.exe\"]\n\n[router.launch]\nexe = "
                                 "\"{korvex}/{tools}/cave.exe\"\n"},
        {"tools/cave.exe", "x"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "FAIL detect: `{korvex}/{tools}/cave.exe` starts from two folders: {tools} stands for a whole folder, so it "
           "only begins a path\n"
           "     fix: start it from the one folder the file lies in, e.g. `{tools}/cave.exe` (docs/block-manifest.md, "
           "\"Paths and placeholders\")\n"
           "note the game isn't found on this PC: none of {korvex}/{tools}/cave.exe exists\n"
           "FAIL launch: `{korvex}/{tools}/cave.exe` starts from two folders: {tools} stands for a whole folder, so it "
           "only begins a path\n"
           "     fix: start it from the one folder the file lies in, e.g. `{tools}/cave.exe` (docs/block-manifest.md, "
           "\"Paths and placeholders\")\n" +
           tail + "FAIL (2 ok, 2 failed)\n"},
      {"a Steam launch",
       {{"work/router.toml", base + "\n[router.launch]\nsteam_app = 1234\n"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays + not_found +
           "ok   launch: Korvex opens steam://rungameid/1234\n" + tail + "PASS (3 ok, 0 failed)\n"},
      {"a relative program",
       {{"work/router.toml", base + "\n[router.launch]\nexe = \"bin/cave.exe\"\n"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays + not_found +
           "FAIL launch: `bin/cave.exe` isn't a full path, so it depends on the folder Korvex runs in\n"
           "     fix: start it from a placeholder: {game}/... for the game's own folder, {tools}/... for Korvex's "
           "tools "
           "(docs/block-manifest.md, \"Paths and placeholders\")\n" +
           tail + "FAIL (2 ok, 1 failed)\n"},
      {"a missing program in the game's folder",
       {{"work/router.toml", base + detect + "\n[router.launch]\nexe = \"{game}/gone.exe\"\n"}},
       {"game"},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "ok   the game is on this PC: @game@\n"
           "FAIL launch: @game@/gone.exe doesn't exist\n"
           "     fix: check the program's name and folder inside the game's folder\n" +
           tail + "FAIL (3 ok, 1 failed)\n"},
      {"a missing program without the game, and a detect path",
       {{"work/router.toml",
         base + replaced(detect, "/game", "/nowhere") + "\n[router.launch]\nexe = \"{root}/elsewhere/cave.exe\"\n"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "note the game isn't found on this PC: none of {root}/nowhere exists\n"
           "note launch: {root}/elsewhere/cave.exe (not on this PC)\n" +
           tail + "PASS (2 ok, 0 failed)\n"},
      {"a launch from the game's folder without the game, and a Steam app to detect",
       {{"work/router.toml",
         base + "\n[router.detect]\nsteam_app = 99\n\n[router.launch]\nexe = \"{game}/cave.exe\"\n"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "note the game isn't found on this PC: Steam doesn't have app 99 installed\n"
           "note launch: uses {game}, and the game isn't found on this PC\n" +
           tail + "PASS (2 ok, 0 failed)\n"},
      {"setup done",
       {{"work/router.toml", base + detect + setup}, {"game/loader.dll", "x"}, {"game/korvex.txt", "x"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "ok   the game is on this PC: @game@\n" + no_launch + "ok   setup: done on this PC\n" + tail +
           "PASS (4 ok, 0 failed)\n"},
      {"setup missing a requirement",
       {{"work/router.toml", base + detect + setup}},
       {"game"},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "ok   the game is on this PC: @game@\n" + no_launch + "note setup: the player must first install: Loader\n" +
           tail + "PASS (3 ok, 0 failed)\n"},
      {"setup not done",
       {{"work/router.toml", base + detect + setup}, {"game/loader.dll", "x"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "ok   the game is on this PC: @game@\n" + no_launch +
           "note setup: not done yet on this PC: `korvex-cli setup cave` or Set up in My Games\n" + tail +
           "PASS (3 ok, 0 failed)\n"},
      {"setup steps setup refuses, the game on this PC",
       {{"work/router.toml", base + detect + setup + refused_steps},
        {"game/loader.dll", "x"},
        {"game/korvex.txt", "x"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays +
           "ok   the game is on this PC: @game@\n" + no_launch + refused_line("@game@") +
           "ok   setup: done on this PC\n" + tail + "FAIL (4 ok, 1 failed)\n"},
      {"setup steps setup refuses, the game not on this PC",
       {{"work/router.toml", base + setup + refused_steps}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + world_plays + not_found + no_launch +
           refused_line("{game}") + tail + "FAIL (2 ok, 1 failed)\n"},
      {"content lists",
       {{"work/router.toml", head + detect + lists},
        {"game/mobs/bat.png", "\x89PNG"},
        {"game/mobs/cave_spider.png", "\x89PNG"},
        {"game/mobs/eel.png", "not a picture"},
        {"game/mobs/frog.png", ""},
        {"game/mobs/goat.png", ""},
        {"game/mobs/hawk.png", ""},
        {"game/mobs/readme.txt", ""},
        {"korvex/sounds.ogg", "x"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + hero_plays +
           "ok   the game is on this PC: @game@\n" + no_launch +
           "ok   cave.hero lists its mobs: 6 read in place: Bat, Cave Spider, Eel, Frog, Goat; 2 with icons\n"
           "FAIL cave.hero lists its maps: `*.map` matched nothing in @game@/mobs\n"
           "     fix: it starts with: bat.png, cave_spider.png, eel.png, frog.png, goat.png, hawk.png (keys needs one "
           "`*` for each item's id)\n"
           "note cave.hero lists its saves: @korvex@/saves isn't on this PC, so it can't be checked here\n"
           "FAIL cave.hero lists its sounds: @korvex@/sounds.ogg: Korvex only reads json, txt, lst, csv, zip, jar, "
           "pk3, pak "
           "files for content lists\n"
           "     fix: content lists read plain JSON, text, folders and zip/jar entries (docs/block-manifest.md, "
           "\"[[block.content]]\")\n" +
           tail + "FAIL (4 ok, 2 failed)\n"},
      {"a content list of the game without the game",
       {{"work/router.toml", head + lists}, {"korvex/sounds.ogg", "x"}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + hero_plays + not_found + no_launch +
           "note cave.hero lists its mobs: `{game}/mobs` uses {game}, the game's folder, but Korvex didn't find the "
           "game "
           "on this PC (see [router.detect])\n"
           "note cave.hero lists its maps: `{game}/mobs` uses {game}, the game's folder, but Korvex didn't find the "
           "game "
           "on this PC (see [router.detect])\n"
           "note cave.hero lists its saves: @korvex@/saves isn't on this PC, so it can't be checked here\n"
           "FAIL cave.hero lists its sounds: @korvex@/sounds.ogg: Korvex only reads json, txt, lst, csv, zip, jar, "
           "pk3, pak "
           "files for content lists\n"
           "     fix: content lists read plain JSON, text, folders and zip/jar entries (docs/block-manifest.md, "
           "\"[[block.content]]\")\n" +
           tail + "FAIL (2 ok, 1 failed)\n"},
      {"a builtin router ends after its plays lines",
       {{"work/router.toml", head + "link = { protocol = \"builtin\" }\n" + hero}},
       {},
       "ok   router.toml is valid: cave \"Cave\" v0.2.0, 1 block\n" + hero_plays + "PASS (2 ok, 0 failed)\n"},
  };
}

// Compares the whole text, so an extra, missing or moved line fails the case as much as a wrong
// word does.
TEST(RouterCheck, LineForms) {
  for (const Case& c : cases()) {
    Place place(std::string("router-check-") + c.name);
    // Written before the case's own files, next to any router the case installs under `routers`.
    if (c.with_korvex) place.file("routers/korvex/router.toml", KORVEX_ROUTER);
    // Made even when nothing goes into it, so that the case without Korvex's router tests an empty
    // folder and not a missing one.
    place.folder("routers");
    for (const auto& [relative, text] : c.files) place.file(relative, text);
    for (std::string_view folder : c.folders) place.folder(folder);
    // Fills in {root} just as the manifests were filled in, so paths quoted from a manifest match
    // with their forward slashes.
    std::string expected = place.rooted(c.expected);
    // Uses the case's own work folder in the platform's spelling, because the check prints this
    // path itself instead of quoting it from the manifest.
    expected = replaced(expected, "{work}", files::path_text(place.path(c.work)));
    expected = replaced(expected, "{routers}", files::path_text(place.path("routers")));
    // Joined with a forward slash, unlike the folders around it: the game's folder is known from
    // the detect path in the manifest, which was written that way.
    expected = replaced(expected, "@game@", place.root_text() + "/game");
    // The platform's spelling again, since this folder was handed to the check as a path. What
    // follows the mark in the expected text, such as `/saves`, comes from the manifest and keeps
    // its slash.
    expected = replaced(expected, "@korvex@", files::path_text(place.path("korvex")));
    expected = replaced(expected, "@tools@", files::path_text(place.path("tools")));
    // A mismatch doesn't stop the loop, so one run shows all the cases that differ.
    EXPECT_EQ(place.report(c.work), expected) << c.name;
  }
}

// The setup line's fix says what mends the problems it names, one clause for
// each kind, whatever else the recipe holds.
TEST(RouterCheck, TheSetupFixFitsItsProblems) {
  // Has no `[router.detect]`, so the game isn't found and the steps are judged by their written
  // paths alone. SETUP adds no steps of its own, so each problem comes from the case.
  const std::string base =
      std::string(HEAD) + "\n[[block]]\nid = \"cave.world\"\nname = \"Cave\"\nkind = \"world\"\n" + std::string(SETUP);
  // A step whose only path is its target, for rules about where a step may write and what a name
  // may be.
  const auto line_to = [](const std::string& to) {
    return "\n[[router.setup.step]]\nadd_line = \"x\"\nto = \"" + to + "\"\n";
  };
  // A step with a source as well, for the rule about where a step may copy from and for a target
  // that still has a name to fill in.
  const auto copy_to = [](const std::string& from, const std::string& to) {
    return "\n[[router.setup.step]]\ncopy = \"" + from + "\"\nto = \"" + to + "\"\n";
  };
  // Closes the fix once, after the last clause, however many clauses there are.
  const std::string page = " (docs/block-manifest.md, \"Paths and placeholders\")";
  const std::string outside = "a step writes only inside {game}";
  const std::string device = "rename `CON`: Windows opens it as a device";
  // Hides the file's other Case inside this test. Only the fix is compared here; the full wording
  // of a refused line is held by the LineForms cases.
  struct Case {
    const char* what;
    std::string steps;
    std::string fix;
  };
  // Clauses name the faulty part of a path and not the whole path: `Mods.` for a folder in the
  // middle, `mods|off.txt` for the file. `<Project>` holds characters Windows refuses too, but
  // gets the advice to fill it in. In the last case, two steps write outside the game and one
  // names a device: three problems, but two clauses, as the same advice isn't repeated.
  const Case cases[] = {
      {"a step writing outside the game", line_to("{game}/../outside.txt"), outside + page},
      {"a step copying a file of the system", copy_to("/etc/passwd", "{game}/passwd"),
       "a step copies only from {router}, {korvex}, {tools} or {game}" + page},
      {"a device's name", line_to("{game}/CON"), device + page},
      {"a folder's name ending in a dot", line_to("{game}/Mods./korvex.ini"),
       "rename `Mods.`: Windows drops a dot or a blank at the end of a name" + page},
      {"a name with a character Windows refuses", line_to("{game}/mods|off.txt"),
       "rename `mods|off.txt`: Windows allows none of < > : \" | ? * in a name" + page},
      {"a name left to fill in", copy_to("{router}/router.toml", "{game}/<Project>/router.toml"),
       "fill in what `router new` left in angle brackets (<Project>)" + page},
      {"a network path", line_to("//server/share/x.ini"),
       "name its folders through {game}, {router}, {korvex}, {tools} or a %VARIABLE%" + page},
      {"two steps writing outside and a device's name",
       line_to("{game}/../outside.txt") + line_to("{game}/CON") + line_to("{game}/../../etc/x.ini"),
       outside + "; " + device + page},
  };
  for (const Case& c : cases) {
    // Names the case in any failure below, including one inside the helper that writes the files.
    SCOPED_TRACE(c.what);
    // Each case uses the same place name and writes its manifest anew. Korvex's router isn't
    // needed, since `cave.world` is a World itself.
    Place place("router-check-setup-fix");
    place.folder("routers");
    place.file("work/router.toml", base + c.steps);
    const std::vector<fs::path> routers{place.path("routers")};
    const CheckReport report = run_router_check(place.path("work"), routers, {}, {});
    // Looks for the status as well as the name, because a report can hold a second `setup` line
    // that tells whether setup is done.
    const auto line = std::find_if(report.begin(), report.end(), [](const CheckLine& l) {
      return l.what == "setup" && l.status == CheckStatus::fail;
    });
    // Must stop the test here: without a failing setup line, `line` is the end of the report and
    // can't be read below.
    ASSERT_NE(line, report.end()) << check_report_text(report);
    EXPECT_EQ(line->fix, c.fix);
  }
}

// A manifest that can't be loaded leaves nothing to check, so its one line replaces the usual
// ones, even the conformance note. This differs from a `docs` path inside the router's folder that
// isn't a file: that fails too, but the check goes on, as a LineForms case shows.
TEST(RouterCheck, ManifestThatDoesNotLoadIsTheWholeReport) {
  // Unreadable TOML, nothing, no blocks, a docs path out of the router's folder.
  const std::string docs_out = std::string(HEAD) + std::string(HERO) + "docs = \"../notes.md\"\n";
  // HEAD is a proper `[router]` table and still fails, since a router needs at least one block.
  for (std::string_view text :
       {std::string_view("[router\n"), std::string_view(""), HEAD, std::string_view(docs_out)}) {
    Place place("router-check-unparsed");
    place.file("work/router.toml", text);
    const std::vector<fs::path> routers{place.path("routers")};
    const CheckReport report = run_router_check(place.path("work"), routers, {}, {});
    // Stops before `report[0]` is read from an empty report, and shows the report when there are
    // too many lines.
    ASSERT_EQ(report.size(), 1u) << check_report_text(report);
    EXPECT_EQ(report[0].what, "router.toml");
    EXPECT_EQ(report[0].status, CheckStatus::fail);
    // Only the start is compared: the manifest's path and a line break, with the problems on the
    // lines after it. Their wording isn't part of this test.
    EXPECT_TRUE(report[0].detail.starts_with(files::path_text(place.path("work") / "router.toml") + ":\n"))
        << report[0].detail;
    EXPECT_EQ(report[0].fix, "fix the lines named above; docs/block-manifest.md lists every field");
  }
  // A folder at the manifest's name exists but can't be read as a file. It must give a failing
  // line like any other manifest that doesn't load, not an exception or an empty report.
  Place place("router-check-toml-folder");
  place.folder("work/router.toml");
  const CheckReport report = run_router_check(place.path("work"), {}, {}, {});
  ASSERT_EQ(report.size(), 1u);
  EXPECT_EQ(report[0].status, CheckStatus::fail);
}

// The router under check is valid here, but a router installed beside it isn't. The check then
// ends after two lines, without plays lines or a conformance note.
TEST(RouterCheck, OtherRoutersThatDontLoadEndTheCheck) {
  Place place("router-check-others");
  place.file("routers/broken/router.toml", "[router\n");
  place.file("work/router.toml", std::string(HEAD) + std::string(HERO));
  const std::vector<fs::path> routers{place.path("routers")};
  const CheckReport report = run_router_check(place.path("work"), routers, {}, {});
  ASSERT_EQ(report.size(), 2u) << check_report_text(report);
  EXPECT_EQ(report[0].what, "router.toml is valid");
  EXPECT_EQ(report[1].what, "the other routers");
  EXPECT_EQ(report[1].status, CheckStatus::fail);
  // Names the broken router's own manifest, so the reader isn't sent to the router under check.
  // The fix below names the folder that holds it.
  EXPECT_TRUE(report[1].detail.starts_with(files::path_text(place.path("routers") / "broken" / "router.toml")))
      << report[1].detail;
  EXPECT_EQ(report[1].fix, files::path_text(place.path("routers")) + " must hold valid routers");
}

// The last line: the conformance record against the work folder's files.
TEST(RouterCheck, ConformanceStates) {
  Place place("router-check-conformance");
  place.file("work/router.toml", std::string(HEAD) + std::string(HERO));
  const fs::path work = place.path("work");
  // Part of the message in three of the states below. It holds the work folder's path, so the
  // command can be copied as it stands.
  const std::string command =
      "`korvex-cli router conform " + files::path_text(work) + "` with the game running and Korvex closed";
  // Runs the whole check again at each call, as the state depends on the files at that moment, and
  // gives the final line only. Other lines of these reports don't matter here.
  const auto last_lines = [&] {
    const std::vector<fs::path> routers{place.path("routers")};
    const CheckReport report = run_router_check(work, routers, {}, {});
    return report.back();
  };
  // With no record at all the line is a note, so a router that was never tested can still pass the
  // check.
  EXPECT_EQ(last_lines(),
            conformance::note_check_line("conformance", "not run yet; run " + command + " before publishing"));

  // Records a pass for the router's files as they are now; the check later compares the files with
  // this record.
  ASSERT_TRUE(conformance::write_conformance_report(work, {.pass = true, .date = "2026-12-01"}));
  EXPECT_EQ(last_lines(), conformance::passed_check_line("conformance", "passed on 2026-12-01"));
  // Adds a file that the record doesn't cover, so the pass still holds.
  place.file("work/notes.md", "notes don't count\n");
  EXPECT_EQ(last_lines(), conformance::passed_check_line("conformance", "passed on 2026-12-01"));

  // Replaces the earlier record: the files are the same, but the later result counts.
  ASSERT_TRUE(conformance::write_conformance_report(work, {.pass = false, .date = "2026-12-02"}));
  EXPECT_EQ(last_lines(),
            conformance::check_line_with_fix("conformance", "these files failed the conformance tests on 2026-12-02",
                                             "fix what they said (conformance.toml lists it), then " + command));

  // A newly added `router.lua` counts as a change, unlike `notes.md` above. The record is then out
  // of date, so the line falls back from a failure to a note, although the last run failed. It
  // still gives that run's date.
  place.file("work/router.lua", "-- changed\n");
  EXPECT_EQ(last_lines(),
            conformance::note_check_line("conformance", "the router changed since the tests ran on 2026-12-02; run " +
                                                            command + " before publishing"));
}

// What stands at the cache folder's name before the check runs is another
// user's: the check never writes into it nor empties it, and works in a new
// folder of its own (the icons prove it had one), which it removes.
TEST(RouterCheck, CacheFolderNeverTakesWhatIsPlanted) {
  // Needs Korvex's router and a found game with a picture, so that the check gets as far as
  // reading icons and has a use for its cache folder.
  Place place("router-check-cache");
  place.file("routers/korvex/router.toml", KORVEX_ROUTER);
  place.file("work/router.toml",
             std::string(HEAD) + "\n[router.detect]\npaths = [\"{root}/game\"]\n" + std::string(LISTS));
  place.file("game/mobs/bat.png", "\x89PNG");
  place.file("canary/canary.txt", "canary");

  // Must come out as the name the check would take first. The check runs inside this process, so
  // the process id is the same, and `cave` is the id of the router under check. With another name
  // the test would plant its canary where nothing looks.
  const fs::path name = fs::temp_directory_path() /
                        korvex_records::format(CHECK_CACHE_NAME, korvex_base::system::current_process_id(), "cave");
  // Holds the folder to exactly one entry with its first text, so a file added, removed or
  // rewritten by the check shows up. A canary that can't be read counts as empty and fails as
  // well.
  const auto only_canary = [](const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(files::path_text(entry.path().filename()));
    EXPECT_EQ(names, std::vector<std::string>{"canary.txt"});
    EXPECT_EQ(files::read_whole(folder / "canary.txt").value_or(""), "canary");
  };
  // Runs the check and wants a full result in spite of what is planted: the one icon must be
  // counted. Then it looks for a leftover folder at the planted name with `-1` added.
  const auto checked = [&] {
    const std::string report = place.report();
    EXPECT_NE(report.find("ok   cave.hero lists its mobs: 1 read in place: Bat; 1 with icons\n"), std::string::npos)
        << report;
    EXPECT_FALSE(fs::exists(fs::path(name.string() + "-1")));
  };

  // A folder planted at the name.
  fs::create_directories(name);
  // Without the canary, an emptied folder couldn't be told from one left alone, so a failed write
  // ends the test.
  ASSERT_TRUE(files::write_whole(name / "canary.txt", "canary"));
  checked();
  only_canary(name);
  // Frees the name, since the link below can't be made while a folder stands there.
  fs::remove_all(name);

  // A link planted at the name, to a folder of the planter's.
  std::error_code error;
  // Takes an error code instead of throwing, because some systems refuse folder links, such as
  // Windows without the right to make them. The test is then skipped, with the part about a
  // planted folder already run.
  fs::create_directory_symlink(place.path("canary"), name, error);
  if (error) GTEST_SKIP() << "this system makes no folder links here: " << error.message();
  checked();
  // `symlink_status` looks at the link itself and doesn't follow it, so this fails if the check
  // put a real folder in the link's place.
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(name)));
  // Looks in the folder behind the link, where files would land if the check had written through
  // it.
  only_canary(place.path("canary"));
  // Removes the link and not the folder it leads to.
  fs::remove(name);
}

// Covers the detail text of a content list: the count, the first five names and the icon part.
TEST(RouterCheck, ContentsDetail) {
  korvex_content::in_place::Contents contents;
  for (int i = 0; i < 100; ++i)
    contents.items.push_back({std::to_string(i), "Item " + std::to_string(i), std::nullopt});
  // The icon sits on an item beyond the five that are named, so the count of icons must come from
  // all the items.
  contents.items[7].icon = fs::path("7.png");
  // Items left out of the list still count in the total: 100 held and 20 cut give 120.
  contents.cut = 20;
  // With `false` the icon part is left out, although one item has an icon.
  EXPECT_EQ(contents_detail(contents, false), "120 read in place: Item 0, Item 1, Item 2, Item 3, Item 4");
  EXPECT_EQ(contents_detail(contents, true), "120 read in place: Item 0, Item 1, Item 2, Item 3, Item 4; 1 with icons");
  // Drops item 7 and its icon with it. With `true` the icon part is printed even when the count is
  // 0, and fewer than five items are all named.
  contents.items.resize(2);
  contents.cut = 0;
  EXPECT_EQ(contents_detail(contents, true), "2 read in place: Item 0, Item 1; 0 with icons");
}

// A line break ends a line and doesn't start another, so "a" and "a\n" are both one line, while
// "\n\n" is two empty ones. An empty text has none, which gives the "0 lines" for an empty
// `router.lua`.
TEST(RouterCheck, TextLineCount) {
  for (const auto& [text, lines] :
       std::vector<std::pair<std::string_view, std::size_t>>{{"", 0}, {"a", 1}, {"a\n", 1}, {"a\nb", 2}, {"\n\n", 2}}) {
    EXPECT_EQ(text_line_count(text), lines) << text;
  }
}

// The report's printer: text and JSON forms.
CheckReport sample_report() {
  // One line of each shape the printers must tell apart: a pass, a note without detail, a failure
  // with quotes in its detail and a fix, and a failure without a fix. The JSON test reads entries
  // by position, so keep the order and add with care.
  CheckReport report;
  conformance::push_check_line(report, conformance::passed_check_line("router.toml is valid", "cave"));
  conformance::push_check_line(report, conformance::note_check_line("live", ""));
  conformance::push_check_line(report, conformance::check_line_with_fix("launch", "a \"b\"", "c"));
  // Built by hand because it is a failure with an empty fix. The values are what was checked, the
  // detail, the fix and the status.
  conformance::push_check_line(report, CheckLine{"anti-cheat", "d", "", CheckStatus::fail});
  return report;
}

// An empty detail drops the colon as well ("note live"), and an empty fix prints no fix line. The
// counts follow from the sample: one pass and two failures, with the note left out.
TEST(CheckReportPrinter, TextForm) {
  // A report without lines passes, as nothing in it failed.
  EXPECT_EQ(check_report_text({}), "PASS (0 ok, 0 failed)\n");
  EXPECT_EQ(check_report_text(sample_report()),
            "ok   router.toml is valid: cave\n"
            "note live\n"
            "FAIL launch: a \"b\"\n"
            "     fix: c\n"
            "FAIL anti-cheat: d\n"
            "FAIL (1 ok, 2 failed)\n");
  // Notes alone neither count as ok nor stop the report from passing.
  CheckReport notes;
  conformance::push_check_line(notes, conformance::note_check_line("a", "b"));
  EXPECT_EQ(check_report_text(notes), "note a: b\nPASS (0 ok, 0 failed)\n");
}

TEST(CheckReportPrinter, JsonForm) {
  // The list is written even when it is empty, so a reader of the JSON finds both keys in every
  // report.
  EXPECT_EQ(check_report_json({}), "{\n  \"checks\": [],\n  \"pass\": true\n}\n");
  const std::string json = check_report_json(sample_report());
  // The fix is called `hint` in the JSON and is written even when empty. Keys come in alphabetical
  // order, so the text is the same from run to run. The piece compared covers the first entry and
  // the start of the second.
  EXPECT_EQ(json.substr(0, 140),
            "{\n  \"checks\": [\n    {\n      \"detail\": \"cave\",\n      \"hint\": \"\",\n      \"status\": \"ok\",\n"
            "      \"what\": \"router.toml is valid\"\n    },\n    {\n    ");
  EXPECT_TRUE(json.ends_with("      \"what\": \"anti-cheat\"\n    }\n  ],\n  \"pass\": false\n}\n")) << json;
  // Reads the text back to show that it is valid JSON and that the quotes in a detail come out as
  // they went in.
  auto parsed = korvex_records::json::parse(json);
  ASSERT_TRUE(parsed.has_value());
  const auto* checks = parsed->find("checks");
  ASSERT_NE(checks, nullptr);
  // Guards the reads by position below, and shows that notes are listed along with passes and
  // failures.
  ASSERT_EQ(checks->items.size(), 4u);
  EXPECT_EQ(checks->items[2].find("detail")->text, "a \"b\"");
  EXPECT_EQ(checks->items[2].find("hint")->text, "c");
  // The same word the text form prints, in capitals, while a pass is a lower-case `ok`.
  EXPECT_EQ(checks->items[2].find("status")->text, "FAIL");
}

// The printer also returns the verdict: a value when the report passes, and an error with a fixed
// message when a line failed. The stream only takes the output here; its text is held by the other
// tests.
TEST(CheckReportPrinter, VerdictFollowsThePassRule) {
  std::ostringstream out;
  EXPECT_TRUE(print_check_report({}, false, out).has_value());
  auto failed = print_check_report(sample_report(), true, out);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "the router check failed");
}

TEST(CheckReportPrinter, LiveLines) {
  // Five answers, of which only the first is a plain success. The others fail in their own ways:
  // `ok` is false, `ok` is missing, `ok` is a text instead of true, and the entry isn't an object
  // at all.
  auto answer = korvex_records::json::parse(
      R"([{"ok": true, "what": "map", "detail": "Town"}, {"ok": false, "what": "player"}, {"what": "camera"},
          {"ok": "yes", "detail": 3}, 7])");
  ASSERT_TRUE(answer.has_value());
  const std::string fix(LIVE_FIX);
  // Each entry gives one line, so a malformed answer shows as a failure and isn't dropped. Only a
  // true `ok` passes; the text "yes" doesn't. A missing `what` leaves "live: " with nothing after
  // it, and a detail that isn't text, such as 3, becomes empty. Each failure carries the same fix,
  // and the pass has none.
  EXPECT_EQ(live_check_lines(answer->items), (std::vector<CheckLine>{{"live: map", "Town", "", CheckStatus::pass},
                                                                     {"live: player", "", fix, CheckStatus::fail},
                                                                     {"live: camera", "", fix, CheckStatus::fail},
                                                                     {"live: ", "", fix, CheckStatus::fail},
                                                                     {"live: ", "", fix, CheckStatus::fail}}));
}

}  // namespace
}  // namespace korvex_cli
