// The router's setup folder held against what another program may do to it
// while a run or an undo works there: swapped for a link to another folder
// once the undo began (when it looks for the game, or while it puts a big kit
// back), it takes nothing of that other folder; a link planted at the name of
// its lock file is refused with a sentence naming it, and nothing is made or
// changed where it leads.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "korvex/core/setup/confine.hpp"
#include "korvex/core/setup/run.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "setup/helper/crash_fixture.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;
using korvex_testing::folder_tree;
using testing::no_variables;
using testing::write;

std::string shown(const fs::path& path) { return korvex_platform::files::path_text(path); }

bool there(const fs::path& path) { return fs::exists(fs::symlink_status(path)); }

// A router whose recipe copies a kit of `files` files into the game, the
// game's folder, and another folder of the player's holding what a setup
// folder holds (a journal, backups) and a file of its own.
struct Setting {
  fs::path root = korvex_testing::scratch_folder("setup-folder");
  fs::path game = root / "game";
  fs::path router = root / "router";
  fs::path setup_root = root / "setup";
  fs::path setup = setup_root / "alpha";
  fs::path other = root / "other";
  Placeholders placeholders{game, root / "program", root / "program" / "tools", router};
  int files;

  explicit Setting(int kit_files) : files(kit_files) {
    write(game / "Game.exe", "MZ");
    write(game / "settings.ini", "mine");
    for (int i = 0; i < files; ++i) write(router / "kit" / (std::to_string(i) + ".dll"), "kit");
    write(router / "settings.ini", "kit settings");
    write(other / "precious.txt", "the player's");
    write(other / "backups" / "1-settings.ini", "the player's backup");
  }
  Recipe recipe() const {
    return Recipe{"{game}/never",
                  {},
                  {Step{"{router}/kit", std::nullopt, "{game}/kit"},
                   Step{"{router}/settings.ini", std::nullopt, "{game}/settings.ini"}}};
  }
  korvex::Result<Journal, std::string> run() const {
    return run_recipe("alpha", recipe(), placeholders, no_variables, setup);
  }
  // What the run would leave, made by hand (a real run of a big kit spends
  // its time flushing each file to disk): the kit and the settings in the
  // game, the journal and the settings' backup.
  void set_up_by_hand() const {
    Journal journal{"alpha", {CreatedDir{game / "kit"}}, game};
    for (int i = 0; i < files; ++i) {
      const fs::path file = game / "kit" / (std::to_string(i) + ".dll");
      write(file, "kit");
      journal.change.emplace_back(CreatedFile{file});
    }
    const fs::path backup = setup / "backups" / (std::to_string(journal.change.size()) + "-settings.ini");
    write(backup, "mine");
    write(game / "settings.ini", "kit settings");
    journal.change.emplace_back(ReplacedFile{game / "settings.ini", backup});
    ASSERT_TRUE(write_journal(setup / "journal.toml", journal));
  }
  // The other folder gets the journal too, as a crafted or a stale copy would
  // hold it: an undo that read it there would trust it.
  void copy_journal_to_other() const {
    fs::copy_file(setup / "journal.toml", other / "journal.toml", fs::copy_options::overwrite_existing);
  }
  // Moves the setup folder aside and puts a link to the other folder in its
  // place; false when this system makes no links.
  bool swap() const {
    std::error_code error;
    fs::rename(setup, root / "aside", error);
    return !error && bool(korvex_testing::folder_link(setup, other));
  }
};

struct Swap {
  const char* what;
  int files;
  // Runs the undo, swapping the setup folder at the case's moment; false
  // when no swap was made (this system makes no links).
  std::function<bool(const Setting&, korvex::Result<std::vector<std::string>, std::string>&)> undo;
};

TEST(SetupFolder, ASetupFolderSwappedForALinkDuringAnUndoTakesNothingOfTheOtherFolder) {
  const Swap cases[] = {
      {"when the undo looks for the game's folder", 3,
       [](const Setting& s, auto& undone) {
         bool swapped = false;
         undone = undo("alpha", s.setup_root, [&]() -> korvex::Result<fs::path, std::string> {
           swapped = s.swap();
           return s.game;
         });
         return swapped;
       }},
      {"while a long undo puts a big kit back", 2000,
       [](const Setting& s, auto& undone) {
         // The undo goes from the newest change back: after the settings,
         // the kit's last file is the first of it to go, and the swap follows
         // at once.
         const fs::path first = s.game / "kit" / (std::to_string(s.files - 1) + ".dll");
         std::atomic<bool> done{false};
         std::atomic<bool> swapped{false};
         std::thread swapper([&] {
           while (!done && there(first)) {
           }
           if (!done) swapped = s.swap();
         });
         undone = undo("alpha", s.setup_root, [&]() -> korvex::Result<fs::path, std::string> { return s.game; });
         done = true;
         swapper.join();
         return bool(swapped);
       }},
  };
  const fs::path probe = korvex_testing::scratch_folder("setup-folder-probe");
  if (auto linked = korvex_testing::folder_link(probe / "link", probe); !linked) GTEST_SKIP() << linked.error();
  for (const Swap& c : cases) {
    SCOPED_TRACE(c.what);
    Setting s(c.files);
    s.set_up_by_hand();
    s.copy_journal_to_other();
    const auto other_before = folder_tree(s.other);
    korvex::Result<std::vector<std::string>, std::string> undone = std::vector<std::string>();
    EXPECT_TRUE(c.undo(s, undone)) << "the setup folder was swapped while the undo ran";
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_TRUE(undone->empty()) << undone->front();
    EXPECT_TRUE(folder_tree(s.other) == other_before) << "something of the other folder went";
    EXPECT_FALSE(there(s.game / "kit")) << "the setup was undone";
    EXPECT_EQ(*korvex_platform::files::read_whole(s.game / "settings.ini"), "mine");
    EXPECT_TRUE(folder_tree(s.root / "aside").empty()) << "what the opened setup folder held went";
  }
}

TEST(SetupFolder, ALinkAtTheLocksNameIsRefusedAndNothingIsMadeWhereItLeads) {
  struct Case {
    const char* what;
    bool by_run;
    const char* target;  // in the other folder; "made.lock" isn't there
  };
  const Case cases[] = {
      {"an undo, the link leading nowhere yet", false, "made.lock"},
      {"an undo, the link leading to a file of the player's", false, "precious.txt"},
      {"a run, the link leading nowhere yet", true, "made.lock"},
      {"a run, the link leading to a file of the player's", true, "precious.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Setting s(2);
    auto journal = s.run();
    ASSERT_TRUE(journal) << journal.error();
    fs::remove(s.setup / "lock");  // the run's, left as every lock file is
    if (auto linked = korvex_testing::file_link(s.setup / "lock", s.other / c.target); !linked) {
      GTEST_SKIP() << linked.error();
    }
    const auto game_before = folder_tree(s.game);
    const auto other_before = folder_tree(s.other);
    const auto setup_before = folder_tree(s.setup);
    std::string error;
    if (c.by_run) {
      auto again = s.run();
      ASSERT_FALSE(again);
      error = again.error();
    } else {
      auto undone = undo("alpha", s.setup_root, [&]() -> korvex::Result<fs::path, std::string> { return s.game; });
      ASSERT_FALSE(undone);
      error = undone.error();
    }
    EXPECT_EQ(error, shown(s.setup / "lock") +
                         " is a link or a junction, and Korvex neither follows nor replaces links there");
    EXPECT_EQ(folder_tree(s.other), other_before) << "nothing made or changed where the link leads";
    EXPECT_EQ(folder_tree(s.game), game_before);
    EXPECT_EQ(folder_tree(s.setup), setup_before) << "the journal and the link are kept";
  }
}

// What an undo that put the game back can't remove of the router's setup
// folder (here a tree nested deeper than Korvex walks) is said, with where it
// is left and why; the journal and the backups go, so the next undo finds no
// journal.
TEST(SetupFolder, WhatAnUndoCantRemoveOfTheSetupFolderIsSaid) {
  Setting s(2);
  const auto game_before = folder_tree(s.game);
  auto journal = s.run();
  ASSERT_TRUE(journal) << journal.error();
  fs::path deep = s.setup / "junk";
  for (int level = 0; level < 203; ++level) deep /= "d";
  std::error_code error;
  fs::create_directories(deep, error);
  if (error) GTEST_SKIP() << "this system makes no folders so deep: " << error.message();
  write(deep / "left.txt", "x");
  write(s.setup / "junk" / "near.txt", "x");

  auto undone = undo("alpha", s.setup_root, testing::found_at(s.game));
  ASSERT_TRUE(undone) << undone.error();
  ASSERT_EQ(undone->size(), 1u);
  const std::string& left = undone->front();
  EXPECT_TRUE(left.starts_with(shown(s.setup / "junk") + " is left in the router's setup folder (")) << left;
  // Linux walks down to the depth Korvex stops at; Windows may stop sooner,
  // at what it meets past its paths' length.
  if (native_path_rules() == PathRules::posix) {
    EXPECT_NE(left.find(": folders nested more than 128 deep, more than Korvex removes); "), std::string::npos) << left;
  }
  EXPECT_TRUE(left.ends_with("the game's folder is put back, so remove it by hand")) << left;
  EXPECT_EQ(folder_tree(s.game), game_before);
  EXPECT_TRUE(there(deep / "left.txt"));
  EXPECT_FALSE(there(s.setup / "journal.toml"));
  EXPECT_FALSE(there(s.setup / "backups"));
  auto again = undo("alpha", s.setup_root, testing::found_at(s.game));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), no_journal_text("alpha"));
}

}  // namespace
}  // namespace korvex_core::setup
