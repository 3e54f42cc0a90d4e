// `router new`: the four files of each kit byte for byte, the refusals in
// their order, "{korvex}/" recipe paths, the Unreal project search above the
// program, TOML escapes for names and paths, and ids that would leave the
// routers folder. Every router.toml written reads back in the router reader.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "korvex/cli/router/router_new.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using korvex_platform::files::path_text;
using korvex_platform::files::read_whole;

// Makes the parent folders first, so a test can write deep into a scratch folder in one call.
// ASSERT_TRUE needs a function that returns void, and a failure there leaves only this helper: the
// calling test runs on with the failure recorded.
void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, bytes));
}

// A scratch folder with no Steam in sight: HOME, XDG_DATA_HOME and LOCALAPPDATA there.
struct Place {
  // Declared first because members are initialised in declaration order, and the three variables
  // below take their values from root.
  fs::path root;
  korvex_testing::ScopedVariable home;
  korvex_testing::ScopedVariable xdg;
  korvex_testing::ScopedVariable local;
  explicit Place(const std::string& name)
      : root(korvex_testing::scratch_folder(name)),
        home("HOME", root.string()),
        xdg("XDG_DATA_HOME", (root / "xdg").string()),
        local("LOCALAPPDATA", (root / "local").string()) {}
};

// Keeps the result and the printed text side by side, so a test can check both that a command was
// refused and that it printed nothing.
struct Out {
  korvex::Result<void, std::string> result;
  std::string out;
};

// Calls run_router_new directly, not through the command frame, so the errors compared in these
// tests are the bare messages, with no "error: " before them and no line break after.
Out router_new(const std::vector<std::string>& args) {
  std::ostringstream out;
  auto result = run_router_new(args, out);
  return {std::move(result), out.str()};
}

TEST(RouterNew, EachKitsFilesByteForByte) {
  Place place("cli-new-kits");
  // Naming std::string turns each literal into a string, so `kit == "sdk"` further down compares
  // text; with auto it would compare pointers.
  for (const std::string kit : {"unreal", "unity", "sdk"}) {
    // Each kit gets a routers folder of its own, because the same id in a shared one would be
    // refused as a router that exists.
    fs::path routers = place.root / kit;
    // The app number is written +1234 and an --exe is added, yet the sdk run must match the same
    // router.toml fixture as the protocol run at the end, which gives 1234 and no --exe. For that
    // kit neither the plus sign nor the program leaves a trace in the recipe.
    auto made = router_new({"vein", "--name", "Vein", "--kit", kit, "--steam-app", "+1234", "--routers",
                            routers.string(), "--exe", "ignored.exe"});
    ASSERT_TRUE(made.result) << made.result.error();
    fs::path fixtures = fs::path(KORVEX_CLI_FIXTURES) / "router_new" / kit;
    std::string expected_out;
    // The order here is also the expected order of the "wrote" lines, since expected_out grows in
    // the same loop.
    std::vector<std::string> names = {"router.toml", "router.lua", "MODLOG.md", "notes.md"};
    // Index 1 is router.lua, so sdk is left with router.toml, MODLOG.md and notes.md.
    if (kit == "sdk") names.erase(names.begin() + 1);
    for (const std::string& name : names) {
      // MODLOG.md's first line carries the day it was made, @today@ in the fixture.
      std::string expected = read_whole(fixtures / name).value();
      // The mark is 7 characters long, which is the 7 passed to replace. Only the first mark in a
      // file is replaced, and a file without one is compared as it stands.
      if (const std::size_t day = expected.find("@today@"); day != std::string::npos) {
        expected.replace(day, 7, korvex_content::publish::today_date_text());
      }
      EXPECT_EQ(read_whole(routers / "vein" / name).value(), expected) << kit << " " << name;
      expected_out += "wrote " + path_text(routers / "vein" / name) + "\n";
    }
    // The loop above looks only at the files in its list, so an extra router.lua from the sdk kit
    // needs this check of its own.
    EXPECT_FALSE(kit == "sdk" && fs::exists(routers / "vein" / "router.lua"));
    // No project folder surrounds ignored.exe, so the unreal kit leaves <Project> to be filled in
    // and says so between the "wrote" lines and the "next" line.
    if (kit == "unreal") {
      expected_out += "note: the game's Unreal project folder wasn't found; replace <Project> in router.toml\n";
    }
    expected_out += "next: fill [block.bind] (Redira Ravoze, F4, or by hand), then `korvex-cli router check " +
                    path_text(routers / "vein") + "`\n";
    EXPECT_EQ(made.out, expected_out) << kit;
    auto manifest = korvex_core::manifest::load_router_manifest(routers / "vein" / "router.toml");
    ASSERT_TRUE(manifest.has_value()) << kit << ": " << manifest.error();
    EXPECT_EQ(manifest->router.launch->steam_app, 1234u);
  }
  // The kit word protocol makes sdk's files.
  auto protocol = router_new({"vein", "--name", "Vein", "--kit", "protocol", "--steam-app", "1234", "--routers",
                              (place.root / "protocol").string()});
  ASSERT_TRUE(protocol.result) << protocol.result.error();
  // No date is put in here, so this comparison holds only while the sdk router.toml fixture
  // carries no @today@ mark.
  EXPECT_EQ(read_whole(place.root / "protocol" / "vein" / "router.toml").value(),
            read_whole(fs::path(KORVEX_CLI_FIXTURES) / "router_new" / "sdk" / "router.toml").value());
}

TEST(RouterNew, RefusalsInTheirOrder) {
  Place place("cli-new-refusals");
  // Taken from the tool itself, so rewording the usage text doesn't break the refusals that end
  // with it.
  const std::string usage(router_usage_text());
  const std::string routers = (place.root / "routers").string();
  // The installed router that later cases run into in three ways: by its id `old`, by Steam app 77
  // and by the program name Old.exe.
  write(place.root / "routers" / "old" / "router.toml",
        "[router]\nid = \"old\"\nname = \"Old\"\nversion = \"1\"\ngame_exe = \"Old.exe\"\n"
        "units = { length = \"m\", up_axis = \"y\" }\n[router.detect]\nsteam_app = 77\n"
        "[[block]]\nid = \"old.w\"\nname = \"W\"\nkind = \"world\"\n");
  // A bare folder without a router.toml isn't a router to clash with, so `taken` gets as far as
  // the check that its folder already exists.
  fs::create_directories(place.root / "routers" / "taken");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Option values are judged in the order they are given: with `--steam-app 12a` before `--kit
  // Unreal` the number is refused, and with the two swapped the kit is, since kit words must match
  // in case. A program clashes on its file name alone and without regard to case, so games/OLD.EXE
  // meets the installed Old.exe, and the message repeats the name as it was given.
  const std::vector<Case> cases = {
      {{"x", "--kit"}, "--kit needs a value"},
      {{"x", "--steam-app", "12a", "--kit", "Unreal"}, "--steam-app needs a number"},
      {{"x", "--kit", "Unreal", "--steam-app", "12a"}, "unknown kit `Unreal` (known: unreal, unity, sdk)"},
      {{"x", "y", "--kit", "sdk"}, "unexpected argument `y`\n" + usage},
      {{"x", "--json"}, "unexpected argument `--json`\n" + usage},
      {{"--kit", "sdk"}, "expected the new router's id\n" + usage},
      {{"x", "--steam-app", "1"},
       "--kit is needed: unreal (through UE4SS), unity (through MelonLoader) or sdk (your program or plugin uses the "
       "guest SDK); `korvex-cli router recon <game folder>` says which fits"},
      {{"x", "--kit", "sdk"}, "--steam-app or --exe is needed, so Korvex can find and start the game"},
      {{"old", "--kit", "sdk", "--steam-app", "1", "--routers", routers},
       "this game already has a router: `old` in " + path_text(place.root / "routers" / "old") +
           " (a router with the id `old` exists). Improve that one instead (`korvex-cli router check " +
           path_text(place.root / "routers" / "old") +
           "` shows what fails); a new router for the same game would split the work"},
      {{"new", "--kit", "sdk", "--steam-app", "77", "--routers", routers},
       "this game already has a router: `old` in " + path_text(place.root / "routers" / "old") +
           " (it's for Steam app 77). Improve that one instead (`korvex-cli router check " +
           path_text(place.root / "routers" / "old") +
           "` shows what fails); a new router for the same game would split the work"},
      {{"new", "--kit", "sdk", "--exe", "games/OLD.EXE", "--routers", routers},
       "this game already has a router: `old` in " + path_text(place.root / "routers" / "old") +
           " (it's for OLD.EXE). Improve that one instead (`korvex-cli router check " +
           path_text(place.root / "routers" / "old") +
           "` shows what fails); a new router for the same game would split the work"},
      {{"taken", "--kit", "sdk", "--steam-app", "5", "--routers", routers},
       path_text(place.root / "routers" / "taken") + " already exists"},
      // Ids that would make a folder outside the routers folder.
      {{"../outside", "--kit", "sdk", "--steam-app", "5", "--routers", routers},
       "`../outside` can't be used as a file name"},
      {{"a/b", "--kit", "sdk", "--steam-app", "5", "--routers", routers}, "`a/b` can't be used as a file name"},
      {{(place.root / "abs").string(), "--kit", "sdk", "--steam-app", "5", "--routers", routers},
       "`" + (place.root / "abs").string() + "` can't be used as a file name"},
  };
  for (const Case& c : cases) {
    auto made = router_new(c.args);
    // Fatal, because the next line reads the error, which only a refused run has.
    ASSERT_FALSE(made.result) << ::testing::PrintToString(c.args);
    EXPECT_EQ(made.result.error(), c.error) << ::testing::PrintToString(c.args);
    EXPECT_EQ(made.out, "");
  }
  // Joined to the routers folder, `../outside` would land beside it in the scratch root, and an
  // absolute id would replace the folder altogether, so both of those places are looked at.
  EXPECT_FALSE(fs::exists(place.root / "outside"));
  EXPECT_FALSE(fs::exists(place.root / "abs"));
  EXPECT_FALSE(fs::exists(place.root / "routers" / "x"));
}

// A router its own loader would refuse is never written: one such router in
// a routers folder stops every command that loads the folder. The id and the
// name are held to the manifest's rules, and the name, which goes into the
// files' comments and headings, holds no line break.
TEST(RouterNew, WritesNothingItsLoaderRefuses) {
  Place place("cli-new-loader-rules");
  const fs::path routers = place.root / "routers";
  // Made up front, because is_empty below throws for a folder that doesn't exist.
  fs::create_directories(routers);
  const std::string control =
      "--name can't hold a line break or another control character: the name goes into the comments and headings "
      "of the router's files";
  struct Case {
    std::vector<std::string> words;
    std::string error;
  };
  // In UTF-8 \xC3\xA9 is an accented lowercase letter, so an id takes only plain ASCII ones.
  // \xC2\x85 is U+0085, a control character outside ASCII, which a check for bytes below 0x20
  // would miss. A name of blanks and a tab gets the answer for an empty name, not the one for
  // control characters.
  const std::vector<Case> cases = {
      {{"UPPER"}, "router id `UPPER` must be lowercase letters, digits, `_` or `-`"},
      {{"a b"}, "router id `a b` must be lowercase letters, digits, `_` or `-`"},
      {{"caf\xC3\xA9"}, "router id `caf\xC3\xA9` must be lowercase letters, digits, `_` or `-`"},
      {{"fine", "--name", "Two\nLines"}, control},
      {{"fine", "--name", "Two\r\n[router]"}, control},
      {{"fine", "--name", "Esc\x1b[0m"}, control},
      {{"fine", "--name", "C1 \xC2\x85 line"}, control},
      {{"fine", "--name", " \t "}, "router name is empty"},
  };
  for (const std::string kit : {"unreal", "unity", "sdk"}) {
    for (const Case& c : cases) {
      std::vector<std::string> args = c.words;
      // The shared options go after the case's own words, so the id stays first and only the id or
      // the name can be the reason for a refusal.
      args.insert(args.end(), {"--kit", kit, "--steam-app", "5", "--routers", routers.string()});
      auto made = router_new(args);
      ASSERT_FALSE(made.result) << kit << " " << ::testing::PrintToString(c.words);
      EXPECT_EQ(made.result.error(), c.error) << kit << " " << ::testing::PrintToString(c.words);
      EXPECT_EQ(made.out, "");
      // One folder serves all 24 runs, 8 cases for each of 3 kits, so a file left behind by a
      // refusal shows in the run that made it.
      EXPECT_TRUE(fs::is_empty(routers)) << kit << " " << ::testing::PrintToString(c.words);
    }
  }
  // A name that is only unusual is written, and reads back.
  auto made = router_new({"fine", "--name", "Caf\xC3\xA9 \"du\" Nord", "--kit", "unity", "--steam-app", "5",
                          "--routers", routers.string()});
  ASSERT_TRUE(made.result) << made.result.error();
  // The id `fine` is free here only because the refused runs that used it left no folder.
  EXPECT_TRUE(korvex_core::manifest::load_router_manifest(routers / "fine" / "router.toml"));
}

// --exe PATH, relative or whole, as the recipe keeps it: a relative path from
// the current folder with "." and ".." resolved, a drive path as written.
TEST(RouterNew, TheProgramsPathAsTheRecipeKeepsIt) {
  Place place("cli-new-exe-paths");
  // The install root lies beside `elsewhere`, not above it, so the expected paths are whole ones
  // and none takes the "{korvex}/" form.
  const ScopedInstallRoot korvex(place.root / "korvex");
  const fs::path elsewhere = place.root / "elsewhere";
  fs::create_directories(elsewhere);
  std::string here = path_text(elsewhere);
  std::replace(here.begin(), here.end(), '\\', '/');
  struct Case {
    std::string exe, detect, game_exe;
  };
  // None of these programs exists on disk, so paths are resolved without finding the file. In
  // `bin/./x/../relo.exe` the dot goes and `x` and `..` cancel, which leaves bin/relo.exe under
  // the current folder. Drive paths must not be joined to the current folder, even on a platform
  // where they don't count as absolute, and their backslashes become slashes.
  const std::vector<Case> cases = {
      {"./relo-bin", here + "/relo-bin", "relo-bin"},
      {"bin/./x/../relo.exe", here + "/bin/relo.exe", "relo.exe"},
      {"../elsewhere/Game.exe", here + "/Game.exe", "Game.exe"},
      {"C:/Games/WinP/WinP.exe", "C:/Games/WinP/WinP.exe", "WinP.exe"},
      {"D:\\Games\\WinQ\\WinQ.exe", "D:/Games/WinQ/WinQ.exe", "WinQ.exe"},
  };
  // The current folder belongs to the whole process, so it is kept here to be given back to the
  // tests that run later.
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  int n = 0;
  for (const Case& c : cases) {
    // Gives routers1 to routers5, so the repeated id `x` doesn't meet the router of an earlier
    // case.
    const fs::path routers = place.root / ("routers" + std::to_string(++n));
    auto made = router_new({"x", "--kit", "sdk", "--exe", c.exe, "--routers", routers.string()});
    // Recorded and skipped, not asserted, so the remaining cases still run and the current folder
    // is put back after the loop.
    if (!made.result) {
      ADD_FAILURE() << c.exe << ": " << made.result.error();
      continue;
    }
    auto manifest = korvex_core::manifest::load_router_manifest(routers / "x" / "router.toml");
    if (!manifest) {
      ADD_FAILURE() << c.exe << ": " << manifest.error();
      continue;
    }
    ASSERT_TRUE(manifest->router.detect.has_value()) << c.exe;
    EXPECT_EQ(manifest->router.detect->paths, std::vector<std::string>{c.detect}) << c.exe;
    EXPECT_EQ(manifest->router.game_exe, c.game_exe) << c.exe;
  }
  fs::current_path(before);
}

TEST(RouterNew, ProgramInsideTheInstallRootAndTheUnrealProjectAboveIt) {
  Place place("cli-new-unreal");
  // The game: G/P/Binaries/Win64 with two programs; the search picks the Shipping one.
  fs::path game = place.root / "Vein Game";
  write(game / "Vein" / "Binaries" / "Win64" / "Vein.exe", "x");
  write(game / "Vein" / "Binaries" / "Win64" / "Vein-Win64-Shipping.exe", "x");
  fs::path routers = place.root / "routers";
  // The plain Vein.exe is given: game_exe keeps that name, while the launch line must name the
  // Shipping program beside it.
  auto made = router_new({"vein", "--kit", "unreal", "--exe",
                          (game / "Vein" / "Binaries" / "Win64" / "Vein.exe").string(), "--routers", routers.string()});
  ASSERT_TRUE(made.result) << made.result.error();
  // The project folder is found this time, so the note that the byte for byte test expects must be
  // absent.
  EXPECT_EQ(made.out.find("note:"), std::string::npos);
  std::string toml = read_whole(routers / "vein" / "router.toml").value();
  std::string game_text = path_text(game);
  std::replace(game_text.begin(), game_text.end(), '\\', '/');
  EXPECT_NE(toml.find("game_exe = \"Vein.exe\"\n"), std::string::npos) << toml;
  // The text runs from the launch line into [router.detect], so it also checks their order and the
  // blank line between them. The folder to detect is the one that holds the project: three levels
  // up from Vein Game/Vein/Binaries/Win64, which is Vein Game.
  EXPECT_NE(toml.find("exe = \"{game}/Vein/Binaries/Win64/Vein-Win64-Shipping.exe\"\n\n[router.detect]\n"
                      "paths = [\"" +
                      game_text + "\"]\n"),
            std::string::npos)
      << toml;
  // The text stops at Mods/, so this test leaves open what is looked for in that folder.
  EXPECT_NE(toml.find("\n# One-click setup: UE4SS is a requirement the player installs; Korvex adds its kit and this "
                      "router.\n[router.setup]\ninstalled_when = \"{game}/Vein/Binaries/Win64/ue4ss/Mods/"),
            std::string::npos)
      << toml;
  auto manifest = korvex_core::manifest::load_router_manifest(routers / "vein" / "router.toml");
  ASSERT_TRUE(manifest.has_value()) << manifest.error();
  EXPECT_EQ(manifest->router.detect->paths, std::vector<std::string>{game_text});

  // Recipe form: inside the install root, "{korvex}/" and the rest.
  EXPECT_EQ(recipe_form(place.root / "games" / "x.exe", place.root), "{korvex}/games/x.exe");
  std::string outside = path_text(place.root / "games" / "x.exe");
  std::replace(outside.begin(), outside.end(), '\\', '/');
  // `gam` begins the text `games` but isn't a folder above x.exe, so being inside the root must go
  // by whole path parts, not by a text prefix.
  EXPECT_EQ(recipe_form(place.root / "games" / "x.exe", place.root / "gam"), outside);
  EXPECT_EQ(recipe_form(fs::path("a\\b.exe"), fs::path()), "a/b.exe");
}

TEST(RouterNew, NamesAndPathsWithQuotesAndBackslashesReadBack) {
  Place place("cli-new-escapes");
  fs::path routers = place.root / "routers";
  // Quotes and backslashes both need escaping in a TOML basic string; without it the string would
  // end early or read back changed.
  const std::string name = "The \"Quoted\" \\ Game";
  for (const std::string kit : {"unreal", "unity", "sdk"}) {
    // With the kit in both the id and the program's name, the three routers differ in each and can
    // share a routers folder without being refused as the same game.
    const std::string exe = kit + "\"weird.exe";
    auto made = router_new({"odd-" + kit, "--name", name, "--kit", kit, "--exe", (place.root / "g\\\"" / exe).string(),
                            "--routers", routers.string()});
    ASSERT_TRUE(made.result) << made.result.error();
    auto manifest = korvex_core::manifest::load_router_manifest(routers / ("odd-" + kit) / "router.toml");
    ASSERT_TRUE(manifest.has_value()) << kit << ": " << manifest.error();
    EXPECT_EQ(manifest->router.name, name);
    EXPECT_EQ(manifest->router.game_exe, exe);
    // The block's name may go on after the router's name, so only as many bytes as the router's
    // name has are compared.
    EXPECT_EQ(manifest->block.at(0).name.substr(0, name.size()), name);
    // Comments keep the text as given.
    EXPECT_NE(read_whole(routers / ("odd-" + kit) / "router.toml")->find("# Router for " + name + ", "),
              std::string::npos);
  }
}

// A program given by a placeholder is kept as written: one placeholder
// begins the path, and the sections begin their lines.
TEST(RouterNew, AProgramGivenByAPlaceholderStaysAsWritten) {
  Place place("cli-new-placeholder");
  struct Case {
    std::string exe;
    std::string kit;
    std::string launch;
  };
  // Each expected text holds both sections in one piece. The launch line keeps just the last part
  // of the path: `%PROGRAMFILES%\Game\game.exe` becomes {game}/game.exe there, while
  // [router.detect] keeps the placeholder and turns the backslashes into slashes. The sdk kit adds
  // an args line and unity doesn't.
  const std::vector<Case> cases = {
      {"{tools}/x.exe", "sdk",
       "# Started from its own folder; {game} is the folder [router.detect] finds.\n[router.launch]\nexe = "
       "\"{game}/x.exe\"\nargs = []   # its command-line options\n\n[router.detect]\npaths = [\"{tools}/x.exe\"]\n"},
      {"%PROGRAMFILES%\\Game\\game.exe", "unity",
       "# Started from its own folder; {game} is the folder [router.detect] finds.\n[router.launch]\nexe = "
       "\"{game}/game.exe\"\n\n[router.detect]\npaths = [\"%PROGRAMFILES%/Game/game.exe\"]\n"},
      {"{korvex}/bin/demo.exe", "sdk",
       "[router.launch]\nexe = \"{game}/demo.exe\"\nargs = []   # its command-line options\n\n[router.detect]\npaths = "
       "[\"{korvex}/bin/demo.exe\"]\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path routers = place.root / ("routers" + std::to_string(++n));
    auto made = router_new({"x", "--kit", c.kit, "--exe", c.exe, "--routers", routers.string()});
    ASSERT_TRUE(made.result) << made.result.error();
    const std::string toml = read_whole(routers / "x" / "router.toml").value();
    EXPECT_NE(toml.find(c.launch), std::string::npos) << c.exe << "\n" << toml;
    EXPECT_EQ(toml.find("\n "), std::string::npos) << toml;  // no line begins with a blank
    auto manifest = korvex_core::manifest::load_router_manifest(routers / "x" / "router.toml");
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
  }
}

TEST(RouterNew, WithoutRoutersTheFolderIsUnderTheCurrentFolder) {
  Place place("cli-new-cwd");
  const ScopedInstallRoot korvex(place.root);  // the current folder is Korvex's here
  fs::path before = fs::current_path();
  fs::current_path(place.root);
  auto made = router_new({"fresh", "--kit", "unity", "--exe", "Game/Fresh.exe"});
  // Put back before the assertions, because a failed ASSERT returns at once and would leave later
  // tests in the scratch folder.
  fs::current_path(before);
  ASSERT_TRUE(made.result) << made.result.error();
  EXPECT_TRUE(fs::is_regular_file(place.root / "routers" / "fresh" / "router.lua"));
  std::string toml = read_whole(place.root / "routers" / "fresh" / "router.toml").value();
  // The relative Game/Fresh.exe is resolved against the current folder, which is also the install
  // root, so the result is written in the "{korvex}/" form.
  EXPECT_NE(toml.find("paths = [\"{korvex}/Game/Fresh.exe\"]"), std::string::npos) << toml;
}

}  // namespace
}  // namespace korvex_cli
