// Running a recipe and undoing it: the sentences, the changes recorded and
// their order, backups, lines, second runs, where a recipe may write and
// copy from, and the undo's problems.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/run.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/win/files.hpp"
#include "setup/helper/crash_fixture.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;
using testing::snapshot;

std::optional<std::string> no_variables(std::string_view) { return std::nullopt; }

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read(const fs::path& path) { return *korvex_win::files::read_whole(path); }

std::string shown(const fs::path& path) { return korvex_win::files::path_text(path); }

// A game folder and a router folder under a scratch folder.
struct Setting {
  fs::path root = korvex_testing::scratch_folder("setup-run");
  fs::path game = root / "game";
  fs::path router = root / "router";
  fs::path setup = root / "setup" / "alpha";
  Placeholders placeholders{game, root / "program", root / "program" / "tools", router};

  Setting() {
    fs::create_directories(game);
    fs::create_directories(router);
  }
  korvex::Result<Journal, std::string> run(const Recipe& recipe) const {
    return run_recipe("alpha", recipe, placeholders, no_variables, setup);
  }
  Recipe recipe(std::vector<Step> steps) const { return Recipe{"{game}/never", {}, std::move(steps)}; }
};

Step copy(const char* from, const char* to) { return Step{from, std::nullopt, to}; }
Step line(const char* text, const char* to) { return Step{std::nullopt, text, to}; }

TEST(SetupRun, MissingRequirementsStopTheRunBeforeAnyChange) {
  Setting s;
  Recipe recipe = s.recipe({line("x", "{game}/a.txt")});
  recipe.require = {{"A", "{game}/a", "get A", std::nullopt},
                    {"Here", "{game}", "", std::nullopt},
                    {"B", "{game}/b", "get B", std::nullopt}};
  auto journal = s.run(recipe);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(), "install A, B first");
  EXPECT_FALSE(fs::exists(s.setup));
  EXPECT_FALSE(fs::exists(s.game / "a.txt"));
}

TEST(SetupRun, AFolderCopyRecordsEachFolderAndFileBeforeItIsMade) {
  Setting s;
  write(s.router / "kit" / "Mods" / "kit.dll", "kit");
  auto journal = s.run(s.recipe({copy("{router}/kit", "{game}/New/Kit")}));
  ASSERT_TRUE(journal) << journal.error();
  const std::vector<Change> want = {CreatedDir{s.game / "New"}, CreatedDir{s.game / "New" / "Kit"},
                                    CreatedDir{s.game / "New" / "Kit" / "Mods"},
                                    CreatedFile{s.game / "New" / "Kit" / "Mods" / "kit.dll"}};
  EXPECT_EQ(journal->change, want);
  EXPECT_EQ(*read_journal(s.setup / "journal.toml"), *journal);
  EXPECT_EQ(read(s.game / "New" / "Kit" / "Mods" / "kit.dll"), "kit");
}

TEST(SetupRun, AReplacedFileIsBackedUpUnderTheChangeCountAndPutBackByUndo) {
  Setting s;
  write(s.router / "kit" / "a" / "x.txt", "x");
  write(s.router / "dinput8.dll", "new");
  write(s.game / "bin" / "dinput8.dll", "old");
  const Recipe recipe =
      s.recipe({copy("{router}/kit", "{game}/kit"), copy("{router}/dinput8.dll", "{game}/bin/dinput8.dll")});
  auto first = s.run(recipe);
  ASSERT_TRUE(first) << first.error();
  ASSERT_EQ(first->change.size(), 4u);
  EXPECT_EQ(first->change[3],
            Change(ReplacedFile{s.game / "bin" / "dinput8.dll", s.setup / "backups" / "3-dinput8.dll"}));
  EXPECT_EQ(read(s.game / "bin" / "dinput8.dll"), "new");
  EXPECT_EQ(read(s.setup / "backups" / "3-dinput8.dll"), "old");

  // A second run finds everything in place and records nothing more.
  auto second = s.run(recipe);
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(second->change, first->change);

  auto problems = undo("alpha", s.root / "setup");
  ASSERT_TRUE(problems) << problems.error();
  EXPECT_TRUE(problems->empty());
  EXPECT_EQ(read(s.game / "bin" / "dinput8.dll"), "old");
  EXPECT_FALSE(fs::exists(s.game / "kit"));
  EXPECT_FALSE(fs::exists(s.setup)) << "a complete undo removes the router's setup folder";
  auto again = undo("alpha", s.root / "setup");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Korvex didn't set up `alpha` (no journal), so there's nothing to undo");
}

TEST(SetupRun, LinesAreAddedOnceWithCrLfAndUndoRemovesEveryCopy) {
  Setting s;
  write(s.game / "has.ini", "a\n  korvex=1\t\n");
  write(s.game / "open.ini", "a\r\nb");
  const Recipe recipe = s.recipe({line("korvex=1", "{game}/has.ini"), line("korvex=1", "{game}/open.ini"),
                                  line("{game}=%X%", "{game}/new/dir/new.ini")});
  auto journal = s.run(recipe);
  ASSERT_TRUE(journal) << journal.error();
  const std::vector<Change> want = {AddedLine{s.game / "open.ini", "korvex=1"}, CreatedDir{s.game / "new"},
                                    CreatedDir{s.game / "new" / "dir"}, CreatedFile{s.game / "new" / "dir" / "new.ini"},
                                    AddedLine{s.game / "new" / "dir" / "new.ini", "{game}=%X%"}};
  EXPECT_EQ(journal->change, want);
  EXPECT_EQ(read(s.game / "has.ini"), "a\n  korvex=1\t\n");
  EXPECT_EQ(read(s.game / "open.ini"), "a\r\nb\r\nkorvex=1\r\n");
  EXPECT_EQ(read(s.game / "new" / "dir" / "new.ini"), "{game}=%X%\r\n");

  // The player typed the line again by hand, and the file had LF alone.
  write(s.game / "open.ini", "a\nkorvex=1\n b \n korvex=1\n");
  auto problems = undo("alpha", s.root / "setup");
  ASSERT_TRUE(problems) << problems.error();
  EXPECT_TRUE(problems->empty()) << problems->front();
  EXPECT_EQ(read(s.game / "open.ini"), "a\r\n b \r\n");
  EXPECT_FALSE(fs::exists(s.game / "new"));
}

TEST(SetupRun, UndoReportsWhatItCantPutBackAndKeepsTheJournal) {
  Setting s;
  write(s.router / "kit" / "k.dll", "k");
  ASSERT_TRUE(s.run(s.recipe({copy("{router}/kit", "{game}/Kit")})));
  write(s.game / "Kit" / "mine.txt", "the player's");
  auto problems = undo("alpha", s.root / "setup");
  ASSERT_TRUE(problems) << problems.error();
  ASSERT_EQ(problems->size(), 1u);
  const std::string head = debug_text(CreatedDir{korvex_win::files::path_from_utf8(shown(s.game) + "/Kit")}) + ": ";
  EXPECT_TRUE(problems->front().starts_with(head)) << problems->front();
  EXPECT_GT(problems->front().size(), head.size());
  EXPECT_TRUE(fs::exists(s.setup / "journal.toml"));
  EXPECT_FALSE(fs::exists(s.game / "Kit" / "k.dll"));
  // Once the player's file is gone, undoing again finishes.
  fs::remove(s.game / "Kit" / "mine.txt");
  auto again = undo("alpha", s.root / "setup");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_FALSE(fs::exists(s.game / "Kit"));
}

TEST(SetupRun, StepErrorsAreTheSentencesOfTheirStep) {
  Setting s;
  write(s.game / "latin1.ini", "caf\xE9\n");
  write(s.setup / "journal.toml", "router = 'alpha'\n[[change]]\nkind = 'moved'\npath = 'x'\n");
  struct Case {
    const char* what;
    Step step;
    std::string error;
  };
  const Case cases[] = {
      {"a source that doesn't exist", copy("{router}/gone", "{game}/x"),
       shown(s.router) + "/gone is missing (is Korvex fully built?)"},
      {"a text that doesn't expand", copy("{router}/kit", "%KORVEX_SETUP_RUN_UNSET%"),
       "`%KORVEX_SETUP_RUN_UNSET%` isn't set on this PC"},
      {"a line for a file that isn't UTF-8", line("x", "{game}/latin1.ini"),
       shown(s.game) + "/latin1.ini: " + std::string(korvex_win::files::NOT_UTF8)},
  };
  // A journal that exists but doesn't read stops every run and is kept.
  const std::string damaged = read(s.setup / "journal.toml");
  auto refused = s.run(s.recipe({line("x", "{game}/a.ini")}));
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(shown(s.setup / "journal.toml") + ": ")) << refused.error();
  EXPECT_EQ(read(s.setup / "journal.toml"), damaged);
  EXPECT_FALSE(fs::exists(s.game / "a.ini"));
  fs::remove(s.setup / "journal.toml");

  for (const Case& c : cases) {
    auto journal = s.run(s.recipe({c.step}));
    ASSERT_FALSE(journal) << c.what;
    EXPECT_EQ(journal.error(), c.error) << c.what;
  }
  EXPECT_EQ(read(s.game / "latin1.ini"), "caf\xE9\n");
  EXPECT_FALSE(fs::exists(s.setup / "journal.toml")) << "nothing was recorded";
}

TEST(SetupRun, ARecipeWritesOnlyInsideTheGameAndCopiesOnlyFromItsFolders) {
  Setting s;
  write(s.router / "kit" / "k.dll", "k");
  write(s.root / "elsewhere" / "secret.txt", "s");
  const std::string game = shown(s.game);
  const std::string sources =
      shown(s.router) + ", " + shown(s.root / "program") + ", " + shown(s.root / "program" / "tools") + ", " + game;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string error;
  };
  const Case cases[] = {
      {"to climbs out of the game",
       {copy("{router}/kit", "{game}/../outside")},
       "setup step 1: " + game + "/../outside lies outside the game's folder " + game +
           ", and a recipe may only write inside it"},
      {"a line for a file outside, after a sound step",
       {line("x", "{game}/in.ini"), line("x", "{router}/../x.ini")},
       "setup step 2: " + shown(s.router) + "/../x.ini lies outside the game's folder " + game +
           ", and a recipe may only write inside it"},
      {"a source outside every folder",
       {copy("{game}/../elsewhere/secret.txt", "{game}/s.txt")},
       "setup step 1: " + game + "/../elsewhere/secret.txt lies outside the folders a recipe may copy from (" +
           sources + ")"},
  };
  const auto game_before = snapshot(s.game);
  const auto router_before = snapshot(s.router);
  for (const Case& c : cases) {
    auto journal = s.run(s.recipe(c.steps));
    ASSERT_FALSE(journal) << c.what;
    EXPECT_EQ(journal.error(), c.error) << c.what;
    EXPECT_EQ(snapshot(s.game), game_before) << c.what << ": nothing may change";
    EXPECT_EQ(snapshot(s.router), router_before) << c.what;
    EXPECT_FALSE(fs::exists(s.setup)) << c.what;
  }
  // With no router folder "{router}/kit" names a folder at the root.
  Setting bare;
  bare.placeholders.router.clear();
  auto rooted =
      run_recipe("alpha", bare.recipe({copy("{game}/x", "{router}/kit")}), bare.placeholders, no_variables, bare.setup);
  ASSERT_FALSE(rooted);
  EXPECT_NE(rooted.error().find("lies outside the game's folder"), std::string::npos) << rooted.error();
}

TEST(SetupRun, ACopySourceMayHoldNoLinkOutsideAndNoPipe) {
  if (native_path_rules() == PathRules::windows) GTEST_SKIP() << "links and pipes in a folder are Linux's here";
  Setting s;
  write(s.router / "kit" / "k.dll", "k");
  write(s.root / "elsewhere" / "secret.txt", "s");
  fs::create_directory_symlink(s.root / "elsewhere", s.router / "kit" / "out");
  auto linked = s.run(s.recipe({copy("{router}/kit", "{game}/kit")}));
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), "setup step 1: " + shown(s.router / "kit" / "out") +
                                " is a link that leads outside the folders a recipe may copy from (" + shown(s.router) +
                                ", " + shown(s.root / "program") + ", " + shown(s.root / "program" / "tools") + ", " +
                                shown(s.game) + ")");
  fs::remove(s.router / "kit" / "out");
  // A link back up the kit is copied once: the cycle ends.
  fs::create_directory_symlink(s.router / "kit", s.router / "kit" / "again");
  auto cycle = s.run(s.recipe({copy("{router}/kit", "{game}/kit")}));
  ASSERT_TRUE(cycle) << cycle.error();
  EXPECT_EQ(read(s.game / "kit" / "k.dll"), "k");
  ASSERT_TRUE(undo("alpha", s.root / "setup"));
  fs::remove(s.router / "kit" / "again");
  ASSERT_EQ(std::system(("mkfifo '" + (s.router / "kit" / "pipe").string() + "'").c_str()), 0);
  auto piped = s.run(s.recipe({copy("{router}/kit", "{game}/kit")}));
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error(), "setup step 1: " + shown(s.router / "kit" / "pipe") +
                               " is a device or a pipe, which a recipe may not copy");
  EXPECT_FALSE(fs::exists(s.game / "kit"));
}

TEST(SetupRun, OneRunOrUndoOfARouterAtATime) {
  Setting s;
  fs::create_directories(s.setup);
  auto held = korvex_win::files::FileLock::try_take(s.setup / "lock");
  ASSERT_TRUE(held);
  const std::string busy = "Korvex is already setting up or undoing `alpha` (is another Korvex still running?)";
  auto run = s.run(s.recipe({line("x", "{game}/a.ini")}));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), busy);
  write(s.setup / "journal.toml", "router = 'alpha'\n");
  auto undone = undo("alpha", s.root / "setup");
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error(), busy);
  held->release();
  EXPECT_TRUE(undo("alpha", s.root / "setup"));
}

}  // namespace
}  // namespace korvex_core::setup
