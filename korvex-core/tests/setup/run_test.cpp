// Running a recipe and undoing it: the sentences, the changes recorded and
// their order, backups, lines, second runs, where a recipe may write and
// copy from, and the undo's problems.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>

#include "korvex/core/setup/install_state.hpp"
#include "korvex/core/setup/run.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/platform/files/files.hpp"
#include "setup/helper/crash_fixture.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;
using korvex_testing::folder_tree;
using testing::no_variables;
using testing::write;

// Runs recipes on real folders below a scratch root and compares three things: the tree on disk,
// the journal and the sentences. `Setting` makes the folders and its `run` hands a recipe to
// `run_recipe`, which keeps its journal, backups and lock in `setup/alpha`; `undo` gets the parent
// `setup` and the id "alpha" and so arrives at the same journal. Tests of a refusal take a
// `folder_tree` snapshot first and expect it unchanged afterwards. `read` dereferences its result
// unchecked, so it may be asked only for files that exist and can be read.
std::string read(const fs::path& path) { return *korvex_platform::files::read_whole(path); }

// Expected sentences are put together from this text and the recipe's own "/rest", because the
// errors keep the separators the recipe wrote.
std::string shown(const fs::path& path) { return korvex_platform::files::path_text(path); }

// A game folder and a router folder under a scratch folder.
struct Setting {
  // The members are initialised in the order they are declared, and those below are built from
  // `root`, so it has to stay first.
  fs::path root = korvex_testing::scratch_folder("setup-run");
  fs::path game = root / "game";
  fs::path router = root / "router";
  // Left unmade by the constructor, so that a test can tell from its absence that a refused run
  // wrote no journal, backup or lock.
  fs::path setup = root / "setup" / "alpha";
  // The order is game, korvex, tools, router. The program's folders are named but not created;
  // they matter as places a recipe may copy from.
  Placeholders placeholders{game, root / "program", root / "program" / "tools", router};

  Setting() {
    fs::create_directories(game);
    fs::create_directories(router);
  }
  korvex::Result<Journal, std::string> run(const Recipe& recipe) const {
    return run_recipe("alpha", recipe, placeholders, no_variables, setup);
  }
  // The first field names a path no test here creates, and the list of requirements is empty; a
  // test that needs requirements fills `require` itself.
  Recipe recipe(std::vector<Step> steps) const { return Recipe{"{game}/never", {}, std::move(steps)}; }
};

// A step holds a source to copy or a text to add, never both; this and `line` fill one and leave
// the other nullopt.
Step copy(const char* from, const char* to) { return Step{from, std::nullopt, to}; }

// Whether the change records the temporary file "{path}.tmp-{pid}-{n}" a
// replacement of `path` was written to first.
bool is_temporary_of(const Change& change, const fs::path& path) {
  // `get_if` gives null for a change of another kind. The process number and the counter differ
  // from run to run, so only the folder and the start of the name are compared: for
  // `bin/dinput8.dll` a record of `bin/dinput8.dll.tmp-812-0` counts.
  const auto* created = std::get_if<CreatedFile>(&change);
  return created != nullptr && created->path.parent_path() == path.parent_path() &&
         shown(created->path.filename()).starts_with(shown(path.filename()) + ".tmp-");
}
// The text is written as it stands, with no expansion; `to` is expanded like that of a copy.
Step line(const char* text, const char* to) { return Step{std::nullopt, text, to}; }

TEST(SetupRun, MissingRequirementsStopTheRunBeforeAnyChange) {
  Setting s;
  Recipe recipe = s.recipe({line("x", "{game}/a.txt")});
  // "Here" names the game's folder, which exists, so it drops out. The two that are missing are
  // both named in one sentence, in the recipe's order, so the player learns of them at once.
  recipe.require = {{"A", "{game}/a", "get A", std::nullopt},
                    {"Here", "{game}", "", std::nullopt},
                    {"B", "{game}/b", "get B", std::nullopt}};
  auto journal = s.run(recipe);
  ASSERT_FALSE(journal);
  EXPECT_EQ(journal.error(), "install A, B first");
  // Not even the folder for the journal is made when a requirement is missing.
  EXPECT_FALSE(fs::exists(s.setup));
  EXPECT_FALSE(fs::exists(s.game / "a.txt"));
}

TEST(SetupRun, AFolderCopyRecordsEachFolderAndFileBeforeItIsMade) {
  Setting s;
  write(s.router / "kit" / "Mods" / "kit.dll", "kit");
  auto journal = s.run(s.recipe({copy("{router}/kit", "{game}/New/Kit")}));
  ASSERT_TRUE(journal) << journal.error();
  // `New` and `New/Kit` are both recorded, since neither existed; the game's own folder did, and
  // isn't. Parents come before what they hold, so that the list read backwards takes the file out
  // before the folders around it.
  const std::vector<Change> want = {CreatedDir{s.game / "New"}, CreatedDir{s.game / "New" / "Kit"},
                                    CreatedDir{s.game / "New" / "Kit" / "Mods"},
                                    CreatedFile{s.game / "New" / "Kit" / "Mods" / "kit.dll"}};
  EXPECT_EQ(journal->change, want);
  // The journal on disk must equal the one returned, as undo has the saved one to go by.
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
  // Changes 0 to 2 are `kit`, `kit/a` and `kit/a/x.txt`; 3 is the replacement and 4 its temporary
  // file. Three changes stood in the journal when the backup was made, hence the name
  // "3-dinput8.dll".
  ASSERT_EQ(first->change.size(), 5u);
  EXPECT_EQ(first->change[3],
            Change(ReplacedFile{s.game / "bin" / "dinput8.dll", s.setup / "backups" / "3-dinput8.dll"}));
  // The new content was written beside it first, under a name recorded before it existed.
  EXPECT_TRUE(is_temporary_of(first->change[4], s.game / "bin" / "dinput8.dll"));
  // The temporary file has taken the place of the DLL, yet its record stays in the journal. Undo
  // must therefore accept a recorded file that no longer exists, as the empty list of problems
  // below confirms.
  EXPECT_EQ(folder_tree(s.game / "bin").size(), 1u) << "nothing is left beside it";
  EXPECT_EQ(read(s.game / "bin" / "dinput8.dll"), "new");
  EXPECT_EQ(read(s.setup / "backups" / "3-dinput8.dll"), "old");

  // A second run finds everything in place and records nothing more.
  auto second = s.run(recipe);
  ASSERT_TRUE(second) << second.error();
  // The DLL already has the new content, so it isn't replaced again. A second backup would hold
  // "new", and the player's "old" has to remain what undo puts back.
  EXPECT_EQ(second->change, first->change);

  auto problems = undo("alpha", s.root / "setup", testing::found_at(s.game));
  ASSERT_TRUE(problems) << problems.error();
  EXPECT_TRUE(problems->empty());
  EXPECT_EQ(read(s.game / "bin" / "dinput8.dll"), "old");
  EXPECT_FALSE(fs::exists(s.game / "kit"));
  EXPECT_FALSE(fs::exists(s.setup)) << "a complete undo removes the router's setup folder";
  auto again = undo("alpha", s.root / "setup", testing::found_at(s.game));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "Korvex didn't set up `alpha` (no journal), so there's nothing to undo");
}

TEST(SetupRun, LinesAreAddedOnceWithCrLfAndUndoRemovesEveryCopy) {
  Setting s;
  // The blank and the tab around the line don't count: `has.ini` already has it, is left as it is
  // and adds nothing to the journal.
  write(s.game / "has.ini", "a\n  korvex=1\t\n");
  // The last line has no line end. One must be put in before the new line, or the two would run
  // together as "bkorvex=1".
  write(s.game / "open.ini", "a\r\nb");
  const Recipe recipe = s.recipe({line("korvex=1", "{game}/has.ini"), line("korvex=1", "{game}/open.ini"),
                                  line("{game}=%X%", "{game}/new/dir/new.ini")});
  auto journal = s.run(recipe);
  ASSERT_TRUE(journal) << journal.error();
  // Two changes for `open.ini` (the line, then the temporary file) and four for `new.ini` (two
  // folders, the file, the line). A file that didn't exist is created directly, so there is no
  // temporary one to record.
  ASSERT_EQ(journal->change.size(), 6u);
  EXPECT_TRUE(is_temporary_of(journal->change[1], s.game / "open.ini"));
  // The second entry is taken from the journal itself, because its name holds a process number
  // that can't be known beforehand; the check above has already tested its form.
  const std::vector<Change> want = {AddedLine{s.game / "open.ini", "korvex=1"},
                                    journal->change[1],
                                    CreatedDir{s.game / "new"},
                                    CreatedDir{s.game / "new" / "dir"},
                                    CreatedFile{s.game / "new" / "dir" / "new.ini"},
                                    AddedLine{s.game / "new" / "dir" / "new.ini", "{game}=%X%"}};
  EXPECT_EQ(journal->change, want);
  EXPECT_EQ(read(s.game / "has.ini"), "a\n  korvex=1\t\n");
  EXPECT_EQ(read(s.game / "open.ini"), "a\r\nb\r\nkorvex=1\r\n");
  EXPECT_EQ(read(s.game / "new" / "dir" / "new.ini"), "{game}=%X%\r\n");

  // The player typed the line again by hand, and the file had LF alone.
  write(s.game / "open.ini", "a\nkorvex=1\n b \n korvex=1\n");
  // Undo knows the line by its text and not by where it was added, so both copies go, the one with
  // a blank before it too.
  auto problems = undo("alpha", s.root / "setup", testing::found_at(s.game));
  ASSERT_TRUE(problems) << problems.error();
  EXPECT_TRUE(problems->empty()) << problems->front();
  // "a" and " b " remain, with the blanks around the "b" kept. The file is written back with CR LF
  // throughout, although the player's version had LF.
  EXPECT_EQ(read(s.game / "open.ini"), "a\r\n b \r\n");
  EXPECT_FALSE(fs::exists(s.game / "new"));
}

TEST(SetupRun, UndoReportsWhatItCantPutBackAndKeepsTheJournal) {
  Setting s;
  write(s.router / "kit" / "k.dll", "k");
  ASSERT_TRUE(s.run(s.recipe({copy("{router}/kit", "{game}/Kit")})));
  write(s.game / "Kit" / "mine.txt", "the player's");
  auto problems = undo("alpha", s.root / "setup", testing::found_at(s.game));
  ASSERT_TRUE(problems) << problems.error();
  // One failure doesn't end the undo: `k.dll` is removed, and the folder alone is reported, as
  // `mine.txt` keeps it from being empty.
  ASSERT_EQ(problems->size(), 1u);
  // Built from text and not with the path operator, so that the separator before `Kit` is the one
  // the recipe wrote; on Windows the two would print differently.
  const std::string head =
      debug_text(CreatedDir{korvex_platform::files::path_from_utf8(shown(s.game) + "/Kit")}) + ": ";
  EXPECT_TRUE(problems->front().starts_with(head)) << problems->front();
  // The reason after the colon is the system's and its wording varies, so the test asks merely
  // that there is one.
  EXPECT_GT(problems->front().size(), head.size());
  // The journal has to outlive an undo with problems, or there would be nothing to repeat it from.
  // In the second undo `k.dll` is already gone, which isn't a problem.
  EXPECT_TRUE(fs::exists(s.setup / "journal.toml"));
  EXPECT_FALSE(fs::exists(s.game / "Kit" / "k.dll"));
  // Once the player's file is gone, undoing again finishes.
  fs::remove(s.game / "Kit" / "mine.txt");
  auto again = undo("alpha", s.root / "setup", testing::found_at(s.game));
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->empty());
  EXPECT_FALSE(fs::exists(s.game / "Kit"));
}

TEST(SetupRun, StepErrorsAreTheSentencesOfTheirStep) {
  Setting s;
  // A lone E9 byte before a line end isn't valid UTF-8. Adding a line would mean rewriting text
  // that can't be read, so the step fails and the bytes must stay as they were.
  write(s.game / "latin1.ini", "caf\xE9\n");
  // Sound TOML with a kind of change the journal doesn't have, so it fails when the changes are
  // read and not in the parser.
  write(s.setup / "journal.toml", "router = 'alpha'\n[[change]]\nkind = 'moved'\npath = 'x'\n");
  struct Case {
    const char* what;
    Step step;
    std::string error;
  };
  // These sentences come without "setup step N:" in front, unlike the refusals of paths further
  // down.
  const Case cases[] = {
      {"a source that doesn't exist", copy("{router}/gone", "{game}/x"),
       shown(s.router) + "/gone is missing (is Korvex fully built?)"},
      {"a text that doesn't expand", copy("{router}/kit", "%KORVEX_SETUP_RUN_UNSET%"),
       "`%KORVEX_SETUP_RUN_UNSET%` isn't set on this PC"},
      {"a line for a file that isn't UTF-8", line("x", "{game}/latin1.ini"),
       shown(s.game) + "/latin1.ini: " + std::string(korvex_platform::files::NOT_UTF8)},
  };
  // A journal that exists but doesn't read is set aside, said beside the
  // run, which goes on with a journal of its own.
  std::vector<std::string> notes;
  auto went_on =
      run_recipe("alpha", s.recipe({line("x", "{game}/a.ini")}), s.placeholders, no_variables, s.setup, {}, &notes);
  ASSERT_TRUE(went_on) << went_on.error();
  // The new file and its line; nothing is taken over from the journal set aside.
  EXPECT_EQ(went_on->change.size(), 2u);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes.front().starts_with(shown(s.setup / "journal.toml") + " couldn't be trusted (it doesn't read as a "
                                                                          "journal: unknown variant `moved`"))
      << notes.front();
  EXPECT_EQ(read(s.game / "a.ini"), "x\r\n");
  // Clears what that run left, so that the cases start with no journal and the last check can tell
  // that none of them wrote one.
  fs::remove(s.game / "a.ini");
  fs::remove(s.setup / "journal.toml");

  for (const Case& c : cases) {
    auto journal = s.run(s.recipe({c.step}));
    ASSERT_FALSE(journal) << c.what;
    EXPECT_EQ(journal.error(), c.error) << c.what;
  }
  EXPECT_EQ(read(s.game / "latin1.ini"), "caf\xE9\n");
  EXPECT_FALSE(fs::exists(s.setup / "journal.toml")) << "nothing was recorded";
}

TEST(SetupRun, AStepNamingKorvexWhereKorvexWasntFoundSaysWhereItLooked) {
  Setting s;
  // An empty folder would turn `{korvex}/etc/hostname` into "/etc/hostname", a real path on Linux,
  // so the step has to be refused and not expanded.
  s.placeholders.korvex.clear();
  s.placeholders.korvex_sought = "in the folders above the program";
  write(s.game / "Game.exe", "MZ");
  const auto before = folder_tree(s.game);
  // Once as the source and once as the target, since either side of a step may name the folder.
  for (const Step& step : {copy("{korvex}/etc/hostname", "{game}/hostname"), copy("{router}/k.dll", "{korvex}/x")}) {
    // The first step is sound and does run: this error comes when its own step is reached, not
    // from a check made ahead of all steps.
    auto journal = s.run(s.recipe({line("x", "{game}/first.ini"), step}));
    ASSERT_FALSE(journal);
    // The error quotes the recipe's text before expansion, from whichever side of the step holds
    // {korvex}.
    const std::string named = step.copy && step.copy->starts_with("{korvex}") ? *step.copy : step.to;
    EXPECT_EQ(journal.error(), "`" + named +
                                   "` uses {korvex}, Korvex's folder, but Korvex wasn't found: it was looked for "
                                   "in the folders above the program");
    // Undo gives an error where there is no journal, so its success also shows that the first step
    // had been recorded before the second one failed.
    ASSERT_TRUE(undo("alpha", s.root / "setup", testing::found_at(s.game)));
    EXPECT_EQ(folder_tree(s.game), before);
  }
}

TEST(SetupRun, ARecipeWritesOnlyInsideTheGameAndCopiesOnlyFromItsFolders) {
  Setting s;
  write(s.router / "kit" / "k.dll", "k");
  write(s.root / "elsewhere" / "secret.txt", "s");
  const std::string game = shown(s.game);
  // In the order the sentence lists them: router, program, tools, game. The game's folder is last
  // and is allowed as a source too.
  const std::string sources =
      shown(s.router) + ", " + shown(s.root / "program") + ", " + shown(s.root / "program" / "tools") + ", " + game;
  struct Case {
    const char* what;
    std::vector<Step> steps;
    std::string error;
  };
  // Steps are counted from 1. Rows whose first step is sound show that the paths of all steps are
  // checked before any step runs: `in.ini` must not appear although the fault lies in step 2. `..`
  // is resolved before the place is judged, so `{game}/../outside` counts as outside in spite of
  // how it begins, while the sentence still shows it as written.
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
      {"a name left to fill in, after a sound step",
       {line("x", "{game}/in.ini"), copy("{router}/kit", "{game}/<Project>/Mods/kit")},
       "setup step 2: " + game +
           "/<Project>/Mods/kit has the name `<Project>`, which Windows can't give a file or a "
           "folder"},
      {"a file's stream",
       {line("x", "{game}/mods.txt:hidden")},
       "setup step 1: " + game +
           "/mods.txt:hidden has the name `mods.txt:hidden`, which Windows can't give a file "
           "or a folder"},
      {"a source name no file has",
       {copy("{router}/ki|t", "{game}/kit")},
       "setup step 1: " + shown(s.router) + "/ki|t has the name `ki|t`, which Windows can't give a file or a folder"},
      // Names Windows opens as devices or strips, refused by the one name rule
      // before the sound step before them changes anything.
      {"a device's name, after a sound step",
       {line("x", "{game}/ok.txt"), line("x", "{game}/CON")},
       "setup step 2: " + game + "/CON has the name `CON`, which Windows can't give a file or a folder"},
      {"a device's name with an extension, as a folder",
       {line("x", "{game}/ok.txt"), copy("{router}/kit", "{game}/Aux.txt/kit")},
       "setup step 2: " + game + "/Aux.txt/kit has the name `Aux.txt`, which Windows can't give a file or a folder"},
      {"a folder whose name ends in a dot",
       {line("x", "{game}/ok.txt"), line("korvex=1", "{game}/Mods./korvex.ini")},
       "setup step 2: " + game + "/Mods./korvex.ini has the name `Mods.`, which Windows can't give a file or a folder"},
      {"a file whose name ends in a blank",
       {line("korvex=1", "{game}/korvex.ini ")},
       "setup step 1: " + game +
           "/korvex.ini  has the name `korvex.ini `, which Windows can't give a file or a folder"},
      {"a source whose name ends in a dot",
       {copy("{router}/kit.", "{game}/kit")},
       "setup step 1: " + shown(s.router) + "/kit. has the name `kit.`, which Windows can't give a file or a folder"},
      {"a device's name in a source",
       {copy("{router}/nul/k.dll", "{game}/k.dll")},
       "setup step 1: " + shown(s.router) +
           "/nul/k.dll has the name `nul`, which Windows can't give a file or a "
           "folder"},
  };
  // One setting serves all the rows and the snapshots are taken once, which works because no row
  // may leave a trace for the next.
  const auto game_before = folder_tree(s.game);
  const auto router_before = folder_tree(s.router);
  for (const Case& c : cases) {
    auto journal = s.run(s.recipe(c.steps));
    ASSERT_FALSE(journal) << c.what;
    EXPECT_EQ(journal.error(), c.error) << c.what;
    EXPECT_EQ(folder_tree(s.game), game_before) << c.what << ": nothing may change";
    EXPECT_EQ(folder_tree(s.router), router_before) << c.what;
    EXPECT_FALSE(fs::exists(s.setup)) << c.what;
    // The rule a check applies without running says the same of the recipe.
    std::vector<std::string> checked;
    // The check made without a run has to find the same single problem in the same words, or a
    // recipe could pass the check and then be refused by the run.
    for (const StepPathProblem& problem : recipe_path_problems(s.recipe(c.steps), s.placeholders, no_variables)) {
      checked.push_back(problem.text);
    }
    EXPECT_EQ(checked, std::vector<std::string>{c.error}) << c.what;
  }
  // A recipe that holds is no problem to the check; a variable that isn't set
  // here is left to the run, which says so on the PC that runs it.
  EXPECT_EQ(recipe_path_problems(s.recipe({copy("{router}/kit", "{game}/kit"), line("x", "%UNSET%/x.ini"),
                                           copy("%UNSET%/x", "{game}/x")}),
                                 s.placeholders, no_variables),
            std::vector<StepPathProblem>{});
  // With no router folder "{router}/kit" names a folder at the root.
  Setting bare;
  bare.placeholders.router.clear();
  auto rooted =
      run_recipe("alpha", bare.recipe({copy("{game}/x", "{router}/kit")}), bare.placeholders, no_variables, bare.setup);
  ASSERT_FALSE(rooted);
  EXPECT_NE(rooted.error().find("lies outside the game's folder"), std::string::npos) << rooted.error();
}

// What the check tells of each refused name, for a fix that fits it.
TEST(SetupRun, TheCheckTellsWhyANameIsRefused) {
  Setting s;
  using Kind = StepPathProblem::Kind;
  using korvex_base::file_names::NameFault;
  const std::string game = shown(s.game);
  // Six steps with one fault each. The check goes on past a fault, where a run would stop at the
  // first, so `problems[i]` belongs to step i + 1.
  const auto problems = recipe_path_problems(
      s.recipe({line("x", "{game}/../outside.txt"), copy("/etc/passwd", "{game}/passwd"), line("x", "{game}/CON"),
                line("x", "{game}/Mods./x.ini"), copy("{router}/kit", "{game}/<Project>/kit"), line("x", "//srv/x")}),
      s.placeholders, no_variables);
  ASSERT_EQ(problems.size(), 6u);
  EXPECT_EQ(problems[0].kind, Kind::writes_outside);
  EXPECT_EQ(problems[1].kind, Kind::copies_from_outside);
  // Compared whole: `name` is the part at fault, "CON", and not the path it stands in, which the
  // text already gives.
  EXPECT_EQ(problems[2], (StepPathProblem{Kind::name,
                                          "setup step 3: " + game +
                                              "/CON has the name `CON`, which Windows can't give a file or a folder",
                                          "CON", NameFault::device}));
  EXPECT_EQ(problems[3].name, "Mods.");
  EXPECT_EQ(problems[3].fault, NameFault::trailing);
  EXPECT_EQ(problems[4].name, "<Project>");
  EXPECT_EQ(problems[4].fault, NameFault::reserved);
  // Two separators at the start are refused during expansion, so there is no path whose place
  // could be judged, and the kind isn't `writes_outside`.
  EXPECT_EQ(problems[5].kind, Kind::unexpanded);
}

// A name no file can have inside a folder a step copies is refused with the
// step before anything changes, as a name in the recipe is.
TEST(SetupRun, ANameInACopiedFolderIsRefusedBeforeAnyChange) {
  Setting s;
  write(s.router / "kit" / "a.dll", "a");
  write(s.router / "kit" / "sub" / "aux.lua", "x");
  // Windows opens the console's auxiliary device by that name.
  if (!fs::is_regular_file(s.router / "kit" / "sub" / "aux.lua")) GTEST_SKIP() << "this system makes no such file";
  const auto before = folder_tree(s.game);
  // The recipe itself names nothing wrong; the fault shows when the source folder is walked, and
  // that must happen before step 1 writes `ok.txt`.
  auto journal = s.run(s.recipe({line("x", "{game}/ok.txt"), copy("{router}/kit", "{game}/kit")}));
  ASSERT_FALSE(journal);
  // The path named is the one the file would get in the game, not its source. The first part keeps
  // the recipe's slash, and the names found in the folder are joined below it with the system's
  // separator.
  EXPECT_EQ(journal.error(), "setup step 2: " + shown(fs::path(shown(s.game) + "/kit") / "sub" / "aux.lua") +
                                 " has the name `aux.lua`, which Windows can't give a file or a folder");
  EXPECT_EQ(folder_tree(s.game), before);
  EXPECT_FALSE(fs::exists(s.setup));
}

TEST(SetupRun, LinksAndJunctionsAreRefusedBeforeAnyChange) {
  const std::string refused = " is a link or a junction, and Korvex neither follows nor replaces links there";
  // The path an error names, spelled as the run builds it: the expanded
  // text, and the names of entries joined below it.
  using Named = std::function<std::string(const Setting&)>;
  const auto in_game = [](const char* rest) -> Named {
    return [rest](const Setting& s) { return shown(fs::path(shown(s.game) + rest)); };
  };
  const auto in_kit = [](const char* entry) -> Named {
    return [entry](const Setting& s) { return shown(fs::path(shown(s.router) + "/kit") / entry); };
  };
  struct Case {
    const char* what;
    const char* plant;   // where a link goes, below the setting's root
    const char* target;  // where it leads, below the root
    // Windows tells links to folders from links to files, so a row has to say which kind to plant.
    bool to_folder;
    std::vector<Step> steps;
    Named named;
    std::size_t step = 1;
  };
  // The link may sit at the target, in a folder above it, at the source or inside a copied folder,
  // and the error names the link itself: for `config/loader/mods.ini` that is `/config`. A link
  // that leads nowhere looks like a missing file to a test that follows it, so the link itself has
  // to be looked at. A kit linked back into itself would have no end if the walk followed it.
  const Case cases[] = {
      {"the game's folder Mods is a link out of it",
       "game/Mods",
       "outside",
       true,
       {copy("{router}/payload.txt", "{game}/Mods/payload.txt")},
       in_game("/Mods")},
      {"a folder copy onto a junction",
       "game/Kit",
       "outside",
       true,
       {copy("{router}/kit", "{game}/Kit")},
       in_game("/Kit")},
      {"a line for a file in a linked folder",
       "game/config",
       "outside",
       true,
       {line("x", "{game}/config/loader/mods.ini")},
       in_game("/config")},
      {"a line for a file that is a link",
       "game/settings.ini",
       "outside/settings.ini",
       false,
       {line("korvex=1", "{game}/settings.ini")},
       in_game("/settings.ini")},
      {"a copy over a file that is a link",
       "game/dinput8.dll",
       "outside/settings.ini",
       false,
       {copy("{router}/payload.txt", "{game}/dinput8.dll")},
       in_game("/dinput8.dll")},
      {"a copy onto a link that leads nowhere",
       "game/gone.txt",
       "outside/nothing.txt",
       false,
       {copy("{router}/payload.txt", "{game}/gone.txt")},
       in_game("/gone.txt")},
      {"a later step, after a sound one",
       "game/Mods",
       "outside",
       true,
       {line("x", "{game}/sound.ini"), copy("{router}/payload.txt", "{game}/Mods/p.txt")},
       in_game("/Mods"),
       2},
      {"a kit holding a link out of the router",
       "router/kit/out",
       "outside",
       true,
       {copy("{router}/kit", "{game}/kit")},
       in_kit("out")},
      {"a kit holding a link back into itself",
       "router/kit/again",
       "router/kit",
       true,
       {copy("{router}/kit", "{game}/kit")},
       in_kit("again")},
      {"a kit holding a link to a file of its own",
       "router/kit/twin.dll",
       "router/kit/k.dll",
       false,
       {copy("{router}/kit", "{game}/kit")},
       in_kit("twin.dll")},
      {"a copy source that is a link",
       "router/linked",
       "outside",
       true,
       {copy("{router}/linked", "{game}/kit")},
       [](const Setting& s) { return shown(fs::path(shown(s.router) + "/linked")); }},
  };
  std::vector<std::string> unmade;
  for (const Case& c : cases) {
    // Made anew for each row, so that a link planted for one isn't there for the next.
    Setting s;
    write(s.router / "kit" / "k.dll", "k");
    write(s.router / "payload.txt", "payload");
    write(s.root / "outside" / "settings.ini", "[outside]\r\n");
    write(s.game / "Game.exe", "MZ");
    const fs::path link = s.root / c.plant;
    const fs::path target = s.root / c.target;
    auto planted = c.to_folder ? korvex_testing::folder_link(link, target) : korvex_testing::file_link(link, target);
    if (!planted) {
      // A system may allow one kind of link and not the other. Such rows are passed over, and the
      // test counts as skipped only if none of them could be planted.
      unmade.push_back(planted.error());
      continue;
    }
    const auto game_before = folder_tree(s.game);
    // Taken beside the game's tree because a write through the link would land here.
    const auto outside_before = folder_tree(s.root / "outside");
    const auto router_before = folder_tree(s.router);
    auto journal = s.run(s.recipe(c.steps));
    ASSERT_FALSE(journal) << c.what;
    EXPECT_EQ(journal.error(), "setup step " + std::to_string(c.step) + ": " + c.named(s) + refused) << c.what;
    EXPECT_EQ(folder_tree(s.game), game_before) << c.what << ": nothing may change";
    EXPECT_EQ(folder_tree(s.root / "outside"), outside_before) << c.what;
    EXPECT_EQ(folder_tree(s.router), router_before) << c.what;
    EXPECT_FALSE(fs::exists(s.setup / "journal.toml")) << c.what;
  }
  if (unmade.size() == std::size(cases)) GTEST_SKIP() << "this system makes no links here: " << unmade.front();
}

TEST(SetupRun, UndoNeverActsThroughALinkPlantedSince) {
  Setting s;
  write(s.router / "kit" / "k.dll", "k");
  write(s.game / "settings.ini", "[video]\r\n");
  // Two steps, so that undo has one change behind the link planted below and one away from it.
  ASSERT_TRUE(s.run(s.recipe({copy("{router}/kit", "{game}/Mods/Kit"), line("korvex=1", "{game}/settings.ini")})));
  // Mods is swapped for a link to a folder holding the same names, outside.
  write(s.root / "outside" / "Kit" / "k.dll", "not the setup's");
  // The recorded paths stay the same but now lead through the link. The folder outside has a
  // `Kit/k.dll` of its own, which an undo that followed the link would delete.
  fs::rename(s.game / "Mods", s.root / "moved");
  auto planted = korvex_testing::folder_link(s.game / "Mods", s.root / "outside");
  if (!planted) GTEST_SKIP() << "this system makes no links here: " << planted.error();
  auto problems = undo("alpha", s.root / "setup", testing::found_at(s.game));
  ASSERT_TRUE(problems) << problems.error();
  ASSERT_FALSE(problems->empty());
  const std::string refused = " is a link or a junction, and Korvex neither follows nor replaces links there";
  // Whatever couldn't be undone must have been refused for the link and for no other reason.
  for (const std::string& problem : *problems) EXPECT_TRUE(problem.ends_with(refused)) << problem;
  EXPECT_EQ(read(s.root / "outside" / "Kit" / "k.dll"), "not the setup's");
  EXPECT_EQ(read(s.game / "settings.ini"), "[video]\r\n") << "what lies off the link is put back";
  EXPECT_TRUE(fs::exists(s.setup / "journal.toml"));
}

TEST(SetupRun, UndoTakesAwayWhatACutOffRunOrUndoLeftBehind) {
  Setting s;
  write(s.game / "Game.exe", "MZ");
  const auto before = folder_tree(s.game);
  // A journal as an earlier Korvex wrote it (no game folder in it), whose run
  // was killed while it wrote a file through a temporary one it hadn't
  // journaled, of a process long gone.
  write(s.game / "Mods" / "Korvex" / "kit.dll", "kit");
  // No record names this file, and left in place it would keep `Mods/Korvex` from being removed.
  // Undo has to know it by its name, that of the recorded `main.lua` with ".tmp-" and two numbers
  // after it.
  write(s.game / "Mods" / "Korvex" / "main.lua.tmp-4000000000-7", "half a scr");
  Journal journal{"alpha", {}};
  // `main.lua` is recorded but doesn't exist, as a change is written down before it is made; undo
  // must not report that as a problem.
  journal.change = {CreatedDir{s.game / "Mods"}, CreatedDir{s.game / "Mods" / "Korvex"},
                    CreatedFile{s.game / "Mods" / "Korvex" / "kit.dll"},
                    CreatedFile{s.game / "Mods" / "Korvex" / "main.lua"}};
  ASSERT_TRUE(write_journal(s.setup / "journal.toml", journal));
  auto problems = undo("alpha", s.root / "setup", testing::found_at(s.game));
  ASSERT_TRUE(problems) << problems.error();
  EXPECT_TRUE(problems->empty()) << problems->front();
  EXPECT_EQ(folder_tree(s.game), before);
  EXPECT_FALSE(fs::exists(s.setup));
}

TEST(SetupRun, ACopySourceMayHoldNoPipe) {
  if (native_path_rules() == PathRules::windows) GTEST_SKIP() << "pipes in a folder are Linux's here";
  Setting s;
  write(s.router / "kit" / "k.dll", "k");
  // A pipe with no writer blocks whoever opens it to read, so the run has to tell its kind before
  // it opens it. The quotes keep a blank in the scratch path from splitting the command.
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
  // The test plays the other Korvex by holding the lock file itself. The folder is made by hand
  // above because no run has created it yet.
  auto held = korvex_platform::files::FileLock::try_take(s.setup / "lock");
  ASSERT_TRUE(held);
  const std::string busy = "Korvex is already setting up or undoing `alpha` (is another Korvex still running?)";
  auto run = s.run(s.recipe({line("x", "{game}/a.ini")}));
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error(), busy);
  // A journal with no changes, there so that undo has something to find: without it the last call
  // would fail for want of a journal even with the lock free.
  write(s.setup / "journal.toml", "router = 'alpha'\n");
  auto undone = undo("alpha", s.root / "setup", testing::found_at(s.game));
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error(), busy);
  // The same undo succeeds once the lock is given up, so the lock alone had stopped it.
  held->release();
  EXPECT_TRUE(undo("alpha", s.root / "setup", testing::found_at(s.game)));
}

}  // namespace
}  // namespace korvex_core::setup
