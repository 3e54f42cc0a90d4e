// `check-scenario` on small scenarios planned against a routers folder made
// in a scratch folder, the scratch folder standing as Korvex's own: the
// printed wiring and summary, a scenario that can't be played yet (a block,
// an addon or a device type that isn't there, with its line and the nearest
// name), a routers folder of the user's own beside Korvex's, and the
// argument errors.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korvex/cli/where.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
using test_support::InFolder;
using test_support::Ran;
using test_support::run;

// The one router here with the `builtin` protocol and no launch recipe. Its playground gives the
// `collision` that its avatar needs, so a scenario with just these two blocks already has a
// connection to wire.
constexpr std::string_view KORVEX = R"([router]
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

[[block]]
id = "korvex.avatar"
name = "Avatar"
kind = "character"
needs = ["collision"]
)";

// `vein.npcs` both needs and gives `collision`, so a plan lists it as a source of the hub and as a
// reader that leaves its own source out. The recipe has `args`, which the printed start line joins
// to the exe with spaces.
constexpr std::string_view VEIN = R"([router]
id = "vein"
name = "Vein"
version = "1.0.0"
units = { length = "m", up_axis = "y" }

[router.detect]
paths = ["%PROGRAMFILES%/Vein"]

[router.launch]
exe = "{game}/vein.exe"
args = ["-map", "dust"]

[[block]]
id = "vein.npcs"
name = "Zombies"
kind = "npc_group"
needs = ["collision"]
gives = ["entities", "collision"]
)";

// Started by a Steam app number instead of an exe. Its block neither needs nor gives anything, so
// it adds a game to the plan but no connection.
constexpr std::string_view ARC = R"([router]
id = "arc"
name = "Arc"
version = "1.0.0"
units = { length = "m", up_axis = "y" }

[router.launch]
steam_app = 5

[[block]]
id = "arc.cab"
name = "Cabinet"
kind = "system"
)";

// An exe without arguments, so the printed start line ends right after the exe. The text is also
// written into a second routers folder by the test that reads two of them.
constexpr std::string_view DUST = R"([router]
id = "dust"
name = "Dust"
version = "1.0.0"
units = { length = "m", up_axis = "y" }

[router.detect]
paths = ["%PROGRAMFILES%/Dust"]

[router.launch]
exe = "{game}/dust.exe"

[[block]]
id = "dust.props"
name = "Props"
kind = "items"
)";

// Writes the four routers above into a scratch folder before each test. Together they hold five
// blocks (two of Korvex's and one each of the others), the number the expected headers count on.
class CheckScenario : public ::testing::Test {
 protected:
  // Must stay declared before `korvex`: members are initialised in the order of their declaration,
  // and the install root is built from this path.
  fs::path root = korvex_testing::scratch_folder("check-scenario");
  ScopedInstallRoot korvex{root};
  // A failed ASSERT here ends the set-up, and gtest then skips the test's body, so no test plans
  // against a half-written routers folder.
  void SetUp() override {
    const std::vector<std::pair<std::string_view, std::string_view>> routers = {
        {"korvex", KORVEX}, {"vein", VEIN}, {"arc", ARC}, {"dust", DUST}};
    for (const auto& [id, text] : routers) {
      fs::create_directories(root / "routers" / id);
      ASSERT_TRUE(files::write_whole(root / "routers" / id / "router.toml", text));
    }
  }
  // Passes the install root's own routers folder as `--routers`. The folder is then both the given
  // one and Korvex's, yet the header names it once and counts its blocks once: 5, not 10.
  Ran check(std::string_view scenario) {
    const fs::path file = root / "scenario.toml";
    // EXPECT and not ASSERT, because ASSERT returns without a value and so doesn't compile in a
    // function that returns `Ran`.
    EXPECT_TRUE(files::write_whole(file, scenario));
    return run({"check-scenario", files::path_text(file), "--routers", files::path_text(root / "routers")});
  }
  // `blocks` is how many the scenario lists, known or not; the installed count is fixed at 5. A
  // block added to a router text above has to be counted here too.
  std::string header(std::string_view name, int blocks) const {
    return std::string(name) + " (" + std::to_string(blocks) + " blocks; 5 blocks installed from " +
           files::path_text(root / "routers") + ")\n";
  }
};

// The avatar's `instance` takes the place of its block id in the wiring, the character line and
// the hub's readers, while the playground, without one, goes by `korvex.playground`. One need met
// makes 1 connection, and both blocks come from one router, so 1 game.
TEST_F(CheckScenario, OneConnectionOneGame) {
  const Ran ran = check(
      "[scenario]\nname = \"Solo\"\n\n[[block]]\nuse = \"korvex.playground\"\n\n[[block]]\nuse = "
      "\"korvex.avatar\"\ninstance = \"me\"\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, header("Solo", 2) +
                         "  me collision <- Korvex (collision hub)\n"
                         "  world: Playground (korvex.playground)\n"
                         "  character: Avatar (me)\n"
                         "  game: Korvex (builtin protocol)\n"
                         "  collision hub <- korvex.playground (as `korvex`)\n"
                         "  collision hub -> me (reads every source except korvex)\n"
                         "OK: playable, 1 connection, 1 game\n");
}

// Four blocks from four routers make 4 games, but only `vein.npcs` needs something, so there is
// still 1 connection. The three outside games cover the forms of the start line: exe with
// arguments, Steam, and exe alone. `entities` goes to the entity registry, not to the collision
// hub.
TEST_F(CheckScenario, GamesAndHubs) {
  const Ran ran = check(
      "[scenario]\nname = \"Night\"\n\n[[block]]\nuse = \"korvex.playground\"\n\n[[block]]\nuse = "
      "\"vein.npcs\"\n\n[[block]]\nuse = \"arc.cab\"\n\n[[block]]\nuse = \"dust.props\"\n");
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.code, 0);
  EXPECT_EQ(ran.out, header("Night", 4) +
                         "  vein.npcs collision <- Korvex (collision hub)\n"
                         "  world: Playground (korvex.playground)\n"
                         "  character: none (the player gets a free camera)\n"
                         "  game: Korvex (builtin protocol)\n"
                         "  game: Vein (korvex protocol), started with `{game}/vein.exe -map dust`\n"
                         "  game: Arc (korvex protocol), started through Steam (app 5)\n"
                         "  game: Dust (korvex protocol), started with `{game}/dust.exe`\n"
                         "  collision hub <- korvex.playground (as `korvex`)\n"
                         "  collision hub <- vein.npcs (as `vein.npcs`)\n"
                         "  collision hub -> vein.npcs (reads every source except vein.npcs)\n"
                         "  vein.npcs learns about a place once `korvex` has looked there\n"
                         "  entity registry <- vein.npcs (as `vein.npcs`)\n"
                         "OK: playable, 1 connection, 4 games\n");
}

TEST_F(CheckScenario, CantBePlayedYet) {
  const Ran ran = check(
      "[scenario]\nname = \"Broken\"\n\n[[block]]\nuse = \"vein.npcs\"\n\n[[block]]\nuse = "
      "\"gone.block\"\n");
  EXPECT_EQ(ran.code, 1);
  // The wiring found so far still goes to standard output, under a header that counts the unknown
  // block too. The world, game and OK lines are left out, and the problems go to standard error.
  EXPECT_EQ(ran.out, header("Broken", 2) + "  vein.npcs collision <- Korvex (collision hub)\n");
  EXPECT_EQ(ran.err,
            "error: the scenario can't be played yet:\n"
            "  - line 8: no installed router has the block `gone.block` (is its router installed?)\n"
            "  - the scenario has no World block; add one, for example Korvex's playground (`korvex.playground`)\n");
}

// A name that isn't there: the problem with the line of its entry and, when
// a known name is close, that name; addons and device types are looked for
// in the current folder's addons and devices and in the engine project's.
TEST_F(CheckScenario, NamesThatArentThereWithTheirLinesAndTheNearest) {
  fs::create_directories(root / "godot" / "addons_dev" / "walker_watch");
  ASSERT_TRUE(files::write_whole(root / "godot" / "addons_dev" / "walker_watch" / "init.lua", "-- Watches\n"));
  fs::create_directories(root / "godot" / "devices");
  ASSERT_TRUE(files::write_whole(root / "godot" / "devices" / "timer.lua", "--- device: Timer\n"));
  // `hud` exists only under this folder and `walker_watch` only under the engine project, so
  // neither being reported shows that both places are searched. The folder has to exist before the
  // test moves into it below.
  const fs::path work = root / "work";
  fs::create_directories(work / "addons" / "hud");
  ASSERT_TRUE(files::write_whole(work / "addons" / "hud" / "init.lua", "-- HUD\n"));
  InFolder here(work);
  const Ran ran = check(
      "[scenario]\nname = \"Typos\"\naddons = [\"walker_watch\", \"hud\",\n  \"walker_wach\", \"radar\"]\n\n"
      "[[block]]\nuse = \"korvex.playgrond\"\n\n[[block]]\nuse = \"vein.npcs\"\n\n[[block]]\nuse = \"zzz.q\"\n\n"
      "[[device]]\ntype = \"timer\"\nat = [0, 0, 0]\n\n[[device]]\nat = [1, 0, 0]\ntype = \"timr\"\n");
  EXPECT_EQ(ran.code, 1);
  const std::string addons =
      files::path_text(work / "addons") + " or " + files::path_text(root / files::path_from_utf8("godot/addons_dev"));
  const std::string devices =
      files::path_text(work / "devices") + " or " + files::path_text(root / files::path_from_utf8("godot/devices"));
  // Problems come grouped by kind (blocks, the missing world, addons, devices), not sorted by
  // line. The misspelt playground counts as no world, which gives the World problem as well.
  // `radar` and `zzz.q` resemble nothing known and get no suggestion.
  EXPECT_EQ(ran.err,
            "error: the scenario can't be played yet:\n"
            "  - line 7: no installed router has the block `korvex.playgrond` (is its router installed?); did you "
            "mean `korvex.playground`?\n"
            "  - line 13: no installed router has the block `zzz.q` (is its router installed?)\n"
            "  - the scenario has no World block; add one, for example Korvex's playground (`korvex.playground`)\n"
            "  - line 4: the addon `walker_wach` isn't in " +
                addons +
                "; did you mean `walker_watch`?\n"
                "  - line 4: the addon `radar` isn't in " +
                addons +
                "\n"
                "  - line 21: there's no `timr` device: no timr.lua in " +
                files::path_text(root / files::path_from_utf8("godot/devices")) + "; did you mean `timer`?\n")
      << devices;
}

// A routers folder of the user's own is read beside Korvex's, which has the playground.
TEST_F(CheckScenario, TheGivenRoutersAndKorvexsOwn) {
  const fs::path mine = root / "mine";
  fs::create_directories(mine / "dust");
  ASSERT_TRUE(files::write_whole(mine / "dust" / "router.toml", DUST));
  // With its copy gone from Korvex's folder, `dust.props` can only come from `mine`. The installed
  // count stays 5: four blocks here and one there.
  fs::remove_all(root / "routers" / "dust");
  const fs::path file = root / "scenario.toml";
  ASSERT_TRUE(files::write_whole(file,
                                 "[scenario]\nname = \"Mine\"\n\n[[block]]\nuse = \"korvex.playground\"\n\n"
                                 "[[block]]\nuse = \"dust.props\"\n"));
  // Calls `run` directly because `check` would pass Korvex's own folder as `--routers`. The header
  // names the given folder first, then Korvex's.
  const Ran ran = run({"check-scenario", files::path_text(file), "--routers", files::path_text(mine)});
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(ran.code, 0);
  EXPECT_TRUE(ran.out.starts_with("Mine (2 blocks; 5 blocks installed from " + files::path_text(mine) + " and " +
                                  files::path_text(root / "routers") + ")\n"))
      << ran.out;
  // Neither block needs anything, and a scenario with 0 connections is still playable.
  EXPECT_TRUE(ran.out.ends_with("OK: playable, 0 connections, 2 games\n")) << ran.out;
}

// The first three fail on the words themselves: the message is about the argument even though `a`
// is never made as a scenario file.
TEST_F(CheckScenario, Words) {
  EXPECT_EQ(run({"check-scenario"}).err, "error: expected a scenario file\n");
  EXPECT_EQ(run({"check-scenario", "a", "b"}).err, "error: unexpected argument `b`\n");
  EXPECT_EQ(run({"check-scenario", "a", "--routers"}).err, "error: --routers needs a folder\n");
  const Ran missing =
      run({"check-scenario", files::path_text(root / "none.toml"), "--routers", files::path_text(root / "routers")});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.out, "");
  // Only the path at the front is compared; the reason that follows it is left open.
  EXPECT_TRUE(missing.err.starts_with("error: " + files::path_text(root / "none.toml") + ": ")) << missing.err;
}

}  // namespace
}  // namespace korvex_cli
