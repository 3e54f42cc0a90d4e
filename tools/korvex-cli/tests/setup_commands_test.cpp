// `setup`, `setup --undo` and `my-games` on a fixture routers folder, Steam
// folder and game: their arguments, lines and refusals, and the refusal while
// a process named as the game's executable runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "korvex/cli/setup_commands.hpp"
#include "korvex/cli/where.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "support.hpp"

namespace korvex_cli {
namespace {

namespace fs = std::filesystem;
using korvex_platform::files::path_text;

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  ASSERT_TRUE(korvex_platform::files::write_whole(file, bytes));
}

// TOML's basic string of a path.
std::string toml_path(const fs::path& path) {
  std::string text;
  for (char c : path_text(path)) {
    if (c == '\\' || c == '"') text += '\\';
    text += c;
  }
  return "\"" + text + "\"";
}

// A routers folder with "alpha", whose game (found by its path) gets kit.txt
// from the router's folder, and the game's folder.
struct Fixture {
  fs::path root;
  fs::path routers;
  fs::path game;
  fs::path steam;
  korvex_testing::ScopedVariable local;

  explicit Fixture(const std::string& game_exe = "alpha-game.exe", const std::string& copy = "{router}/kit.txt")
      : root(korvex_testing::scratch_folder("cli-setup")),
        routers(root / "routers"),
        game(root / "games" / "Alpha"),
        steam(root / "Steam"),
        local("LOCALAPPDATA", (root / "local").string()) {
    write(routers / "alpha" / "router.toml",
          "[router]\nid = \"alpha\"\nname = \"Alpha\"\nversion = \"1\"\ngame_exe = \"" + game_exe +
              "\"\nunits = { length = \"m\", up_axis = \"y\" }\n[router.detect]\npaths = [" + toml_path(game) +
              "]\n[router.setup]\ninstalled_when = \"{game}/kit.txt\"\n[[router.setup.step]]\ncopy = \"" + copy +
              "\"\nto = \"{game}/kit.txt\"\n[[block]]\nid = \"alpha.w\"\nname = \"W\"\n"
              "kind = \"world\"\n");
    write(routers / "alpha" / "kit.txt", "kit");
    write(game / game_exe, "game");
    write(steam / "steamapps" / "libraryfolders.vdf", "\"libraryfolders\"\n{\n}\n");
    write(steam / "steamapps" / "appmanifest_620.acf",
          "\"AppState\"\n{\n\t\"appid\"\t\t\"620\"\n\t\"name\"\t\t\"Portal 2\"\n\t\"installdir\"\t\t\"Portal 2\"\n"
          "\t\"StateFlags\"\t\t\"4\"\n}\n");
  }
};

struct Out {
  korvex::Result<void, std::string> result;
  std::string out;
};

Out setup_with(const std::vector<std::string>& args, const std::optional<std::string>& steam = std::nullopt) {
  std::ostringstream out;
  auto result = run_setup_with(args, steam, out);
  return {std::move(result), out.str()};
}

Out my_games_with(const std::vector<std::string>& args, const std::optional<std::string>& steam) {
  std::ostringstream out;
  auto result = run_my_games_with(args, steam, out);
  return {std::move(result), out.str()};
}

TEST(Setup, ArgumentErrors) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "expected a router id, e.g. `vein`"},
      {{"--undo"}, "expected a router id, e.g. `vein`"},
      {{"a", "b"}, "unexpected argument `b`"},
      {{"a", "--routers"}, "--routers needs a folder"},
  };
  for (const auto& [args, error] : cases) {
    auto done = setup_with(args);
    ASSERT_FALSE(done.result) << ::testing::PrintToString(args);
    EXPECT_EQ(done.result.error(), error);
  }
  EXPECT_EQ(test_support::run({"my-games", "--routers"}).err, "error: --routers needs a folder\n");
  EXPECT_EQ(test_support::run({"my-games", "--all"}).err, "error: unexpected argument `--all`\n");
}

TEST(Setup, SetUpThenUndo) {
  Fixture fixture;
  const std::string routers = fixture.routers.string();
  auto done = setup_with({"alpha", "--routers", routers});
  ASSERT_TRUE(done.result) << done.result.error();
  fs::path journal = fixture.root / "local" / "Korvex" / "setup" / "alpha";
  EXPECT_EQ(done.out, "Set up `alpha` (1 changes journaled in " + path_text(journal) + ")\n");
  EXPECT_EQ(*korvex_platform::files::read_whole(fixture.game / "kit.txt"), "kit");

  // Undo acts in the game's folder the router's detection finds: with the
  // router nowhere to be found the journal stays.
  auto unfound = setup_with({"--undo", "alpha", "--routers", (fixture.root / "none").string()});
  ASSERT_FALSE(unfound.result);
  EXPECT_EQ(unfound.result.error(),
            "Korvex can't undo its setup of `alpha` now: no installed router has that id, so Korvex can't tell which "
            "game folder to put back (the journal is kept; install the router again to undo)");
  EXPECT_TRUE(fs::exists(fixture.game / "kit.txt"));
  // A routers folder whose router finds another copy of the game: the journal
  // of this one is kept, and the sentence says how to undo it.
  const fs::path moved = fixture.root / "moved-routers";
  const fs::path other_game = fixture.root / "games" / "Alpha copy";
  fs::copy(fixture.routers, moved, fs::copy_options::recursive);
  std::string manifest = *korvex_platform::files::read_whole(moved / "alpha" / "router.toml");
  manifest.replace(manifest.find(toml_path(fixture.game)), toml_path(fixture.game).size(), toml_path(other_game));
  write(moved / "alpha" / "router.toml", manifest);
  write(other_game / "alpha-game.exe", "game");
  auto elsewhere = setup_with({"--undo", "alpha", "--routers", moved.string()});
  ASSERT_FALSE(elsewhere.result);
  EXPECT_EQ(elsewhere.result.error(),
            "Korvex can't undo its setup of `alpha` now: that setup changed the game's folder " +
                path_text(fixture.game) + ", but the router finds the game in " + path_text(other_game) +
                " (the journal is kept; to undo, put the game back in " + path_text(fixture.game) +
                ", or undo with a routers folder whose router finds it there)");
  EXPECT_TRUE(fs::exists(fixture.game / "kit.txt"));
  EXPECT_TRUE(fs::exists(journal / "journal.toml"));
  auto undone = setup_with({"--undo", "alpha", "--routers", routers});
  ASSERT_TRUE(undone.result) << undone.result.error();
  EXPECT_EQ(undone.out, "Undid Korvex's setup of `alpha`\n");
  EXPECT_FALSE(fs::exists(fixture.game / "kit.txt"));
  auto again = setup_with({"alpha", "--undo"});
  ASSERT_FALSE(again.result);
  EXPECT_NE(again.result.error().find("nothing to undo"), std::string::npos) << again.result.error();

  auto unknown = setup_with({"beta", "--routers", routers});
  ASSERT_FALSE(unknown.result);
  EXPECT_EQ(unknown.result.error(), "no router `beta`");
}

// A step whose path names a device is refused before the sound step before
// it changes anything, with the step and the path.
TEST(Setup, AStepNamingADeviceChangesNothing) {
  Fixture fixture;
  write(fixture.routers / "alpha" / "router.toml",
        "[router]\nid = \"alpha\"\nname = \"Alpha\"\nversion = \"1\"\nunits = { length = \"m\", up_axis = \"y\" }\n"
        "[router.detect]\npaths = [" +
            toml_path(fixture.game) +
            "]\n[router.setup]\ninstalled_when = \"{game}/kit.txt\"\n"
            "[[router.setup.step]]\nadd_line = \"x\"\nto = \"{game}/ok.txt\"\n"
            "[[router.setup.step]]\nadd_line = \"x\"\nto = \"{game}/CON\"\n"
            "[[block]]\nid = \"alpha.w\"\nname = \"W\"\nkind = \"world\"\n");
  auto done = setup_with({"alpha", "--routers", fixture.routers.string()});
  ASSERT_FALSE(done.result);
  EXPECT_EQ(done.result.error(), "setup step 2: " + path_text(fixture.game) +
                                     "/CON has the name `CON`, which Windows can't give a file or a folder");
  EXPECT_FALSE(fs::exists(fixture.game / "ok.txt"));
  EXPECT_FALSE(fs::exists(fixture.root / "local" / "Korvex" / "setup" / "alpha" / "journal.toml"));
}

// A game set up, then moved to another drive (its old folder gone): the next
// setup sets the journal of the old folder aside, says so, and sets the game
// up where it is now; its undo gives that folder back.
TEST(Setup, AGameThatMovedIsSetUpAgain) {
  Fixture fixture;
  const std::string routers = fixture.routers.string();
  ASSERT_TRUE(setup_with({"alpha", "--routers", routers}).result);
  const fs::path journal = fixture.root / "local" / "Korvex" / "setup" / "alpha";
  const fs::path moved = fixture.root / "other-drive" / "Alpha";
  fs::create_directories(moved.parent_path());
  fs::rename(fixture.game, moved);
  std::string manifest = *korvex_platform::files::read_whole(fixture.routers / "alpha" / "router.toml");
  manifest.replace(manifest.find(toml_path(fixture.game)), toml_path(fixture.game).size(), toml_path(moved));
  write(fixture.routers / "alpha" / "router.toml", manifest);
  fs::remove(moved / "kit.txt");  // the player cleaned up by hand

  auto again = setup_with({"alpha", "--routers", routers});
  ASSERT_TRUE(again.result) << again.result.error();
  const std::string head = "Set up `alpha` (1 changes journaled in " + path_text(journal) + ")\n" +
                           path_text(journal / "journal.toml") +
                           " records Korvex's setup of `alpha` in the game's folder " + path_text(fixture.game) +
                           ", which no longer exists, so nothing of that setup can be undone: Korvex set it aside "
                           "as " +
                           path_text(journal / "journal.toml") + ".refused-";
  EXPECT_TRUE(again.out.starts_with(head)) << again.out;
  EXPECT_TRUE(again.out.ends_with(", and setting the game up begins a new journal\n")) << again.out;
  EXPECT_EQ(*korvex_platform::files::read_whole(moved / "kit.txt"), "kit");
  auto undone = setup_with({"--undo", "alpha", "--routers", routers});
  ASSERT_TRUE(undone.result) << undone.result.error();
  EXPECT_FALSE(fs::exists(moved / "kit.txt"));
}

// A journal that doesn't read as one is set aside, and the sentence that
// says so follows the command's own line: the "Set up" line when the setup
// goes on to succeed, its error's text when it then fails, with nothing
// printed before the error.
TEST(Setup, AJournalSetAsideIsToldAfterTheCommandsOwnLine) {
  struct Case {
    const char* what;
    bool kit_there;
  };
  for (const Case c : {Case{"set up", true}, Case{"failing after", false}}) {
    SCOPED_TRACE(c.what);
    Fixture fixture;
    const fs::path journal = fixture.root / "local" / "Korvex" / "setup" / "alpha";
    write(journal / "journal.toml", "");
    if (!c.kit_there) fs::remove(fixture.routers / "alpha" / "kit.txt");
    const auto ran = test_support::run({"setup", "alpha", "--routers", fixture.routers.string()});
    std::string suffix;
    for (const auto& entry : fs::directory_iterator(journal)) {
      const std::string name = path_text(entry.path().filename());
      if (name.starts_with("journal.toml.refused-")) suffix = name.substr(std::string("journal.toml").size());
    }
    ASSERT_FALSE(suffix.empty()) << "the journal was set aside";
    const std::string told = path_text(journal / "journal.toml") +
                             " couldn't be trusted (it doesn't read as a journal: missing field `router`), so Korvex "
                             "set it aside as " +
                             path_text(journal / "journal.toml") + suffix +
                             ": nothing of the setup of `alpha` it records was undone, so the game's folder keeps "
                             "whatever that setup changed, and the next setup begins a new journal";
    if (c.kit_there) {
      EXPECT_EQ(ran.code, 0);
      EXPECT_EQ(ran.out, "Set up `alpha` (1 changes journaled in " + path_text(journal) + ")\n" + told + "\n");
      EXPECT_EQ(ran.err, "");
      EXPECT_EQ(*korvex_platform::files::read_whole(fixture.game / "kit.txt"), "kit");
    } else {
      EXPECT_EQ(ran.code, 1);
      EXPECT_EQ(ran.out, "");
      const std::string missing = path_text(fixture.routers / "alpha") + "/kit.txt";
      EXPECT_EQ(ran.err, "error: " + missing + " is missing (is Korvex fully built?)\n" + told + "\n");
    }
  }
}

// An undo of a journal that doesn't read as one fails with the journal's
// reading error and keeps it, with its backups, as it was: every undo after
// says the same, until a setup sets it aside.
TEST(Setup, AnUndoOfAJournalThatDoesntReadKeepsIt) {
  Fixture fixture;
  const fs::path setup = fixture.root / "local" / "Korvex" / "setup" / "alpha";
  const std::string bytes = "router = \"alpha\"\n# \xff\n";
  write(setup / "journal.toml", bytes);
  write(setup / "backups" / "0-alpha-game.exe", "game before");
  for (const char* which : {"the first undo", "the undo after"}) {
    SCOPED_TRACE(which);
    const auto ran = test_support::run({"setup", "--undo", "alpha", "--routers", fixture.routers.string()});
    EXPECT_EQ(ran.code, 1);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, "error: " + path_text(setup / "journal.toml") + ": stream did not contain valid UTF-8\n");
    EXPECT_EQ(*korvex_platform::files::read_whole(setup / "journal.toml"), bytes);
    EXPECT_EQ(*korvex_platform::files::read_whole(setup / "backups" / "0-alpha-game.exe"), "game before");
    for (const auto& entry : fs::directory_iterator(setup)) {
      EXPECT_EQ(path_text(entry.path().filename()).find(".refused-"), std::string::npos) << "nothing set aside";
    }
  }
}

// A router whose game is found at "/proc/self/cwd", run from the home: the
// current folder is the home, which no game's folder can be, so the setup is
// refused naming it, and the player's .bashrc stays as it was. The home is a
// scratch folder here.
TEST(Setup, AGameFolderThatLeadsToTheHomeIsRefused) {
  Fixture fixture;
  const fs::path home = fs::canonical(fixture.root) / "home";
  write(home / ".bashrc", "# the player's own\n");
  korvex_testing::ScopedVariable home_variable("HOME", path_text(home));
  write(fixture.routers / "homey" / "router.toml",
        "[router]\nid = \"homey\"\nname = \"Homey\"\nversion = \"1\"\n"
        "units = { length = \"m\", up_axis = \"y\" }\n[router.detect]\npaths = [\"/proc/self/cwd\"]\n"
        "[router.setup]\ninstalled_when = \"{game}/never\"\n[[router.setup.step]]\nadd_line = \"export X=1\"\n"
        "to = \"{game}/.bashrc\"\n[[block]]\nid = \"homey.w\"\nname = \"W\"\nkind = \"world\"\n");
  test_support::InFolder here(home);
  // Linux's leads to the current folder; wine takes it for a folder of its
  // server's.
  std::error_code error;
  if (!fs::equivalent("/proc/self/cwd", home, error) || error) {
    GTEST_SKIP() << "/proc/self/cwd isn't the current folder here";
  }
  const auto ran = test_support::run({"setup", "homey", "--routers", fixture.routers.string()});
  EXPECT_EQ(ran.code, 1);
  EXPECT_EQ(ran.out, "");
  EXPECT_EQ(ran.err, "error: Korvex won't set up or undo `homey` in " + path_text(home) +
                         ": a drive's root, the user's home and the folders holding it are never a game's own folder "
                         "(see the router's [router.detect]; a journal is kept)\n");
  EXPECT_EQ(*korvex_platform::files::read_whole(home / ".bashrc"), "# the player's own\n");
  EXPECT_FALSE(fs::exists(fixture.root / "local" / "Korvex" / "setup" / "homey" / "journal.toml"));
}

// An undo that puts the game back but can't remove all of the router's setup
// folder says what is left and where.
TEST(Setup, AnUndoThatLeavesSomethingSaysWhat) {
  Fixture fixture;
  const std::string routers = fixture.routers.string();
  ASSERT_TRUE(setup_with({"alpha", "--routers", routers}).result);
  const fs::path junk = fixture.root / "local" / "Korvex" / "setup" / "alpha" / "junk";
  fs::path deep = junk;
  for (int level = 0; level < 203; ++level) deep /= "d";
  std::error_code error;
  fs::create_directories(deep, error);
  if (error) GTEST_SKIP() << "this system makes no folders so deep: " << error.message();
  auto undone = setup_with({"--undo", "alpha", "--routers", routers});
  ASSERT_FALSE(undone.result);
  EXPECT_TRUE(undone.result.error().starts_with("couldn't undo everything:\n  " + path_text(junk) +
                                                " is left in the router's setup folder ("))
      << undone.result.error();
  EXPECT_FALSE(fs::exists(fixture.game / "kit.txt"));
  EXPECT_TRUE(fs::exists(deep));
}

TEST(Setup, KorvexIsNeverTheCurrentFolder) {
  // The current folder holds what an install root holds, and a file the
  // recipe would copy; the program has no install root above it.
  Fixture fixture("alpha-game.exe", "{korvex}/etc/hostname");
  const ScopedInstallRoot none{fs::path()};
  const fs::path here = fixture.root / "here";
  write(here / "godot" / "project.godot", "");
  write(here / "etc" / "hostname", "this machine");
  std::error_code error;
  const fs::path was = fs::current_path(error);
  ASSERT_FALSE(error);
  fs::current_path(here);
  auto done = setup_with({"alpha", "--routers", fixture.routers.string()});
  fs::current_path(was);
  ASSERT_FALSE(done.result);
  EXPECT_TRUE(done.result.error().starts_with(
      "`{korvex}/etc/hostname` uses {korvex}, Korvex's folder, but Korvex wasn't found: it was looked for as a "
      "folder holding "))
      << done.result.error();
  EXPECT_NE(done.result.error().find(" above this program, in "), std::string::npos) << done.result.error();
  EXPECT_FALSE(fs::exists(fixture.game / "kit.txt"));
}

TEST(Setup, RefusedWhileTheGameRuns) {
  std::string upper = test_support::helper_exe_name();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  Fixture fixture(upper);
  auto child = test_support::start_helper({"sleep", "60"});
  ASSERT_TRUE(child.has_value());
  auto done = setup_with({"alpha", "--routers", fixture.routers.string()});
  ASSERT_FALSE(done.result);
  EXPECT_EQ(done.result.error(), upper + " is running; close the game first");
  // Undo isn't refused: it fails only for the missing journal.
  auto undone = setup_with({"alpha", "--undo"});
  ASSERT_FALSE(undone.result);
  EXPECT_NE(undone.result.error().find("nothing to undo"), std::string::npos) << undone.result.error();
  EXPECT_FALSE(fs::exists(fixture.game / "kit.txt"));
}

TEST(MyGames, RoutersGamesThenSteamGames) {
  Fixture fixture;
  const std::string routers = fixture.routers.string();
  auto without = my_games_with({"--routers", routers}, std::nullopt);
  ASSERT_TRUE(without.result) << without.result.error();
  EXPECT_EQ(without.out, "Steam: not found\n  Alpha                        Needs setup        router `alpha`\n");

  auto with = my_games_with({"--routers", routers}, path_text(fixture.steam));
  ASSERT_TRUE(with.result) << with.result.error();
  EXPECT_EQ(with.out, "Steam: " + path_text(fixture.steam) +
                          " (1 apps)\n  Alpha                        Needs setup        router `alpha`\n"
                          "  Portal 2                     Not supported yet  \n");

  auto empty = my_games_with({"--routers", (fixture.root / "none").string()}, std::nullopt);
  ASSERT_TRUE(empty.result);
  EXPECT_EQ(empty.out, "Steam: not found\n");
}

}  // namespace
}  // namespace korvex_cli
