// Journals undo and a new run can't trust: paths outside the game's folder
// (by name, by ".."), backups outside the backups folder, that aren't plain
// files or that have other names (hard links), and journals that are links,
// pipes or too big. Each is refused whole before anything changes, set aside
// with its backups and said in one sentence, and the next setup and its undo
// go on as if it had never been there. A journal that doesn't read as one
// stops an undo with its reading error and is kept; a new run sets it aside
// and goes on at once. A sound journal made in another game folder than the
// one the router finds now is kept instead, nothing done, with a sentence
// naming both. Backups are copied back piece by piece, however big.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "korvex/core/setup/journal.hpp"
#include "korvex/core/setup/run.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/counted_heap.hpp"
#include "korvex/testing/environment.hpp"
#include "korvex/testing/links.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/special_files.hpp"
#include "setup/helper/crash_fixture.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;
using korvex_testing::folder_tree;
using testing::found_at;
using testing::write;

std::string shown(const fs::path& path) { return korvex_platform::files::path_text(path); }

// A path written as the text of `folder` and `rest`, so ".." stays in it.
fs::path spelled(const fs::path& folder, const std::string& rest) {
  return korvex_platform::files::path_from_utf8(shown(folder) + rest);
}

// The names in `folder` that begin with `stem` and the refused mark.
std::vector<std::string> set_aside_as(const fs::path& folder, const std::string& stem) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = shown(entry.path().filename());
    if (name.starts_with(stem + ".refused-")) names.push_back(name);
  }
  return names;
}

// A game with its executable, a player's folder outside it, and a router
// whose recipe adds a line to a file of the game.
struct Setting {
  fs::path root = korvex_testing::scratch_folder("setup-trust");
  fs::path game = root / "game";
  fs::path outside = root / "outside";
  fs::path setup_root = root / "setup";
  fs::path setup = setup_root / "alpha";
  fs::path journal = setup / "journal.toml";
  fs::path backups = setup / "backups";
  Placeholders placeholders{game, root / "program", root / "program" / "tools", root / "router"};

  Setting() {
    write(game / "Game.exe", "MZ new");
    write(game / "kit.dll", "kit");
    write(outside / "victim.txt", "the player's");
    write(outside / "secret.txt", "secret");
    write(backups / "0-Game.exe", "MZ old");
    fs::create_directories(root / "router");
  }
  korvex::Result<Journal, std::string> run() const {
    const Recipe recipe{"{game}/never", {}, {Step{std::nullopt, "korvex=1", "{game}/korvex.ini"}}};
    return run_recipe("alpha", recipe, placeholders, process_variable, setup);
  }
  korvex::Result<std::vector<std::string>, std::string> undo() const {
    return setup::undo("alpha", setup_root, found_at(game));
  }
};

// The error of a new run when `by_run`, else of an undo; empty when it went
// through.
std::string refusal(const Setting& s, bool by_run) {
  if (by_run) {
    auto run = s.run();
    return run ? std::string() : run.error();
  }
  auto undone = s.undo();
  return undone ? std::string() : undone.error();
}

struct Case {
  const char* what;
  std::function<std::vector<Change>(const Setting&)> changes;
  std::function<std::string(const Setting&)> why;
  // Plants what the case is about after the journal is written; an error
  // skips the case (the system makes no such thing here).
  std::function<korvex::Result<void, std::string>(const Setting&)> plant = {};
  bool setup_folder_itself = false;  // what is set aside is the router's setup folder
};

std::vector<Case> cases() {
  const auto kit = [](const Setting& s) -> Change { return CreatedFile{s.game / "kit.dll"}; };
  const auto replaced = [](const Setting& s, fs::path backup) -> Change {
    return ReplacedFile{s.game / "Game.exe", std::move(backup)};
  };
  const auto outside_game = [](const fs::path& path) {
    return [path](const Setting& s) {
      return "`" + shown(s.root / path) + "` isn't below the game's folder " + shown(s.game);
    };
  };
  const auto backup_elsewhere = [](std::function<fs::path(const Setting&)> backup) {
    return [backup](const Setting& s) {
      return "its backup `" + shown(backup(s)) + "` isn't in its own backups folder " + shown(s.backups);
    };
  };
  const auto journal_replaced = [](std::function<korvex::Result<void, std::string>(const Setting&)> make) {
    return [make](const Setting& s) -> korvex::Result<void, std::string> {
      fs::remove(s.journal);
      return make(s);
    };
  };
  const std::string linked = "it is a link or a junction, which Korvex never follows";
  return {
      {"a created file outside the game",
       [=](const Setting& s) {
         return std::vector<Change>{kit(s), CreatedFile{s.outside / "victim.txt"}};
       },
       outside_game(fs::path("outside") / "victim.txt")},
      {"a path that climbs out with ..",
       [=](const Setting& s) {
         return std::vector<Change>{kit(s), CreatedFile{spelled(s.game, "/../outside/victim.txt")}};
       },
       [](const Setting& s) {
         return "`" + shown(s.game) + "/../outside/victim.txt` isn't below the game's folder " + shown(s.game);
       }},
      {"the game's folder itself", [](const Setting& s) { return std::vector<Change>{CreatedDir{s.game}}; },
       outside_game("game")},
      {"a line taken out of a file outside",
       [=](const Setting& s) {
         return std::vector<Change>{kit(s), AddedLine{s.outside / "victim.txt", "the player's"}};
       },
       outside_game(fs::path("outside") / "victim.txt")},
      {"a file put back outside, from a real backup",
       [](const Setting& s) {
         return std::vector<Change>{ReplacedFile{s.outside / "victim.txt", s.backups / "0-Game.exe"}};
       },
       outside_game(fs::path("outside") / "victim.txt")},
      {"a backup that is another file of the player's",
       [=](const Setting& s) {
         return std::vector<Change>{kit(s), replaced(s, s.outside / "secret.txt")};
       },
       backup_elsewhere([](const Setting& s) { return s.outside / "secret.txt"; })},
      {"a backup that climbs out of the backups folder",
       [=](const Setting& s) {
         return std::vector<Change>{replaced(s, spelled(s.backups, "/../../../outside/secret.txt"))};
       },
       backup_elsewhere([](const Setting& s) { return spelled(s.backups, "/../../../outside/secret.txt"); })},
      {"a backup in a folder below the backups folder",
       [=](const Setting& s) { return std::vector<Change>{replaced(s, s.backups / "deep" / "0-Game.exe")}; },
       backup_elsewhere([](const Setting& s) { return s.backups / "deep" / "0-Game.exe"; })},
      {"a backup that is a link to the zero device",
       [=](const Setting& s) {
         return std::vector<Change>{kit(s), replaced(s, s.backups / "1-Game.exe")};
       },
       [](const Setting& s) {
         return "its backup `" + shown(s.backups / "1-Game.exe") +
                "` is a link or a junction, which Korvex never follows";
       },
       [](const Setting& s) { return korvex_testing::file_link(s.backups / "1-Game.exe", "/dev/zero"); }},
      {"a backup that is a link to a file outside",
       [=](const Setting& s) { return std::vector<Change>{replaced(s, s.backups / "1-Game.exe")}; },
       [](const Setting& s) {
         return "its backup `" + shown(s.backups / "1-Game.exe") +
                "` is a link or a junction, which Korvex never follows";
       },
       [](const Setting& s) { return korvex_testing::file_link(s.backups / "1-Game.exe", s.outside / "secret.txt"); }},
      {"a backup that is a pipe",
       [=](const Setting& s) { return std::vector<Change>{replaced(s, s.backups / "1-Game.exe")}; },
       [](const Setting& s) { return "its backup `" + shown(s.backups / "1-Game.exe") + "` isn't a plain file"; },
       [](const Setting& s) { return korvex_testing::make_pipe(s.backups / "1-Game.exe"); }},
      {"a backup that is a hard link to a file outside",
       [=](const Setting& s) {
         return std::vector<Change>{kit(s), replaced(s, s.backups / "1-Game.exe")};
       },
       [](const Setting& s) {
         return "its backup `" + shown(s.backups / "1-Game.exe") +
                "` has other names too (a hard link), which Korvex's own backups never have";
       },
       [](const Setting& s) -> korvex::Result<void, std::string> {
         std::error_code error;
         fs::create_hard_link(s.outside / "secret.txt", s.backups / "1-Game.exe", error);
         if (error) return korvex::Err{error.message()};
         return korvex::ok();
       }},
      {"a backup that is a device",
       [=](const Setting& s) { return std::vector<Change>{replaced(s, s.backups / "1-Game.exe")}; },
       [](const Setting& s) { return "its backup `" + shown(s.backups / "1-Game.exe") + "` isn't a plain file"; },
       [](const Setting& s) { return korvex_testing::make_device(s.backups / "1-Game.exe"); }},
      {"a backups folder that is a link out",
       [=](const Setting& s) {
         return std::vector<Change>{kit(s), replaced(s, s.backups / "secret.txt")};
       },
       [](const Setting& s) {
         return "its backups folder " + shown(s.backups) + " is a link or a junction, which Korvex never follows";
       },
       [](const Setting& s) -> korvex::Result<void, std::string> {
         fs::remove_all(s.backups);
         return korvex_testing::folder_link(s.backups, s.outside);
       }},
      {"a journal that is a link to a journal outside", [=](const Setting& s) { return std::vector<Change>{kit(s)}; },
       [=](const Setting&) { return linked; },
       journal_replaced([](const Setting& s) -> korvex::Result<void, std::string> {
         Journal crafted{"alpha", {CreatedFile{s.outside / "victim.txt"}}};
         if (auto written = write_journal(s.outside / "journal.toml", crafted); !written) return written;
         return korvex_testing::file_link(s.journal, s.outside / "journal.toml");
       })},
      {"a journal that is a link to the zero device", [=](const Setting& s) { return std::vector<Change>{kit(s)}; },
       [=](const Setting&) { return linked; },
       journal_replaced([](const Setting& s) { return korvex_testing::file_link(s.journal, "/dev/zero"); })},
      {"a journal that is a pipe", [=](const Setting& s) { return std::vector<Change>{kit(s)}; },
       [](const Setting&) { return std::string("it isn't a plain file"); },
       journal_replaced([](const Setting& s) { return korvex_testing::make_pipe(s.journal); })},
      {"a journal bigger than any Korvex writes", [=](const Setting& s) { return std::vector<Change>{kit(s)}; },
       [](const Setting&) { return std::string("it is bigger than 16 MB"); },
       [](const Setting& s) -> korvex::Result<void, std::string> {
         std::error_code error;
         fs::resize_file(s.journal, (std::uint64_t{16} << 20) + 1, error);
         if (error) return korvex::Err{error.message()};
         return korvex::ok();
       }},
      {"a setup folder that is a link to a journal outside",
       [=](const Setting& s) { return std::vector<Change>{kit(s)}; }, [=](const Setting&) { return linked; },
       [](const Setting& s) -> korvex::Result<void, std::string> {
         Journal crafted{"alpha", {CreatedFile{s.outside / "victim.txt"}}};
         if (auto written = write_journal(s.outside / "fake" / "journal.toml", crafted); !written) return written;
         fs::remove_all(s.setup);
         return korvex_testing::folder_link(s.setup, s.outside / "fake");
       },
       true},
  };
}

// The refusal each case gets from undo, or from a new run when `by_run`:
// nothing changes, the journal (or the setup folder) is set aside with what
// it held, and the next setup and its undo go on.
void refused_as_planted(const Case& c, bool by_run, const Setting& s) {
  const auto game_before = folder_tree(s.game);
  const auto outside_before = folder_tree(s.outside);
  const auto setup_before = folder_tree(s.setup);
  const bool had_backups = fs::exists(fs::symlink_status(s.backups));

  const std::string error = refusal(s, by_run);
  ASSERT_FALSE(error.empty()) << "it went through";
  const fs::path refused = c.setup_folder_itself ? s.setup : s.journal;
  const std::string head = shown(refused) + " couldn't be trusted (" + c.why(s) + "), so Korvex set it aside as " +
                           shown(refused) + ".refused-";
  EXPECT_TRUE(error.starts_with(head)) << error << "\nwanted at its start:\n" << head;
  EXPECT_TRUE(
      error.ends_with(": nothing of the setup of `alpha` it records was undone, so the game's folder keeps "
                      "whatever that setup changed, and the next setup begins a new journal"))
      << error;
  EXPECT_EQ(folder_tree(s.game), game_before) << "nothing changed in the game";
  EXPECT_EQ(folder_tree(s.outside), outside_before) << "nothing changed outside it";
  EXPECT_FALSE(fs::exists(fs::symlink_status(refused))) << "it was set aside";
  if (c.setup_folder_itself) {
    EXPECT_EQ(set_aside_as(s.setup_root, "alpha").size(), 1u);
  } else {
    ASSERT_EQ(set_aside_as(s.setup, "journal.toml").size(), 1u);
    const std::string suffix = set_aside_as(s.setup, "journal.toml").front().substr(std::string("journal.toml").size());
    EXPECT_TRUE(error.find(shown(s.journal) + suffix) != std::string::npos) << error;
    auto after = folder_tree(s.setup);
    after.erase("lock");
    EXPECT_EQ(after.size(), setup_before.size()) << "what it held was moved, never taken";
    if (had_backups) {
      EXPECT_TRUE(error.find(" with its backups as " + shown(s.backups) + suffix + ": ") != std::string::npos) << error;
      EXPECT_FALSE(fs::exists(fs::symlink_status(s.backups)));
    }
  }

  // It never blocks what comes next: an undo finds no journal, a setup
  // begins a new one, and its undo gives the game back, the refused journal
  // kept for the player.
  auto nothing = s.undo();
  ASSERT_FALSE(nothing);
  EXPECT_EQ(nothing.error(), no_journal_text("alpha"));
  auto again = s.run();
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->change.size(), 2u) << "a journal of its own";
  auto undone = s.undo();
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(undone->empty()) << undone->front();
  EXPECT_EQ(folder_tree(s.game), game_before);
  EXPECT_FALSE(fs::exists(s.journal));
  EXPECT_EQ(
      set_aside_as(c.setup_folder_itself ? s.setup_root : s.setup, c.setup_folder_itself ? "alpha" : "journal.toml")
          .size(),
      1u);
}

// Each case as planted, by undo or by a new run, in a journal that records
// the game's folder it was made in (`recorded`) or in an older one that
// records none; one this system can't plant (links and pipes under wine) is
// named and left out.
korvex::Result<void, std::string> refused(const Case& c, bool by_run, bool recorded) {
  SCOPED_TRACE(std::string(c.what) + (by_run ? " (by a new run)" : " (by undo)") +
               (recorded ? "" : " (no game recorded)"));
  Setting s;
  Journal journal{"alpha", c.changes(s)};
  if (recorded) journal.game = s.game;
  EXPECT_TRUE(write_journal(s.journal, journal));
  if (c.plant) {
    if (auto planted = c.plant(s); !planted) return planted;
  }
  refused_as_planted(c, by_run, s);
  return korvex::ok();
}

void every_case(bool by_run) {
  for (const Case& c : cases()) {
    for (const bool recorded : {true, false}) {
      if (auto planted = refused(c, by_run, recorded); !planted) {
        std::cout << "[ left out ] " << c.what << ": this system makes none here: " << planted.error() << "\n";
      }
    }
  }
}

TEST(SetupTrust, UndoRefusesAJournalItCantTrustBeforeAnyChange) { every_case(false); }

TEST(SetupTrust, ANewRunRefusesAJournalItCantTrustBeforeAnyChange) { every_case(true); }

// A journal whose paths all lie in the game folder it records, while the
// router finds the game in another one: it can be trusted, but not here. It
// is kept with its backups, nothing is done, and the sentence names both
// folders; once the router finds the game where the journal says, it undoes.
TEST(SetupTrust, AJournalMadeInAnotherGameFolderIsKept) {
  struct Kept {
    const char* what;
    std::function<fs::path(const Setting&)> made_in;  // the game's folder the journal records
    std::function<std::vector<Change>(const Setting&, const fs::path&)> changes;
    bool undo_there;  // whether the test then undoes it there
  };
  const Kept cases[] = {
      {"a game moved since its setup", [](const Setting& s) { return s.root / "old-game"; },
       [](const Setting& s, const fs::path& old) {
         return std::vector<Change>{CreatedFile{old / "kit.dll"},
                                    ReplacedFile{old / "Game.exe", s.backups / "0-Game.exe"}};
       },
       true},
  };
  for (const Kept& c : cases) {
    for (const bool by_run : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (by_run ? " (by a new run)" : " (by undo)"));
      Setting s;
      const fs::path old = c.made_in(s);
      write(s.root / "old-game" / "Game.exe", "MZ new");
      write(s.root / "old-game" / "kit.dll", "kit");
      Journal journal{"alpha", c.changes(s, old)};
      journal.game = old;
      ASSERT_TRUE(write_journal(s.journal, journal));
      const auto root_before = folder_tree(s.root);

      const std::string error = refusal(s, by_run);
      const std::string sentence =
          by_run ? "Korvex can't set up `alpha` now: its journal holds an earlier setup of the game's folder " +
                       shown(old) + ", but the router finds the game in " + shown(s.game) +
                       " (the journal is kept; undo that setup first: put the game back in " + shown(old) +
                       ", or undo with a routers folder whose router finds it there)"
                 : "Korvex can't undo its setup of `alpha` now: that setup changed the game's folder " + shown(old) +
                       ", but the router finds the game in " + shown(s.game) +
                       " (the journal is kept; to undo, put the game back in " + shown(old) +
                       ", or undo with a routers folder whose router finds it there)";
      EXPECT_EQ(error, sentence);
      auto after = folder_tree(s.root);
      after.erase(korvex_platform::files::utf8_from_path(fs::path("setup") / "alpha" / "lock"));
      EXPECT_EQ(after, root_before) << "nothing changed, the journal and its backups kept";
      EXPECT_TRUE(set_aside_as(s.setup, "journal.toml").empty());

      if (!c.undo_there || by_run) continue;
      auto undone = undo("alpha", s.setup_root, found_at(old));
      ASSERT_TRUE(undone) << undone.error();
      EXPECT_TRUE(undone->empty()) << undone->front();
      EXPECT_FALSE(fs::exists(old / "kit.dll"));
      EXPECT_EQ(*korvex_platform::files::read_whole(old / "Game.exe"), "MZ old");
      EXPECT_FALSE(fs::exists(s.setup));
    }
  }
}

// A journal that records a game's folder no router could have found a game
// in (a root, the user's home, a folder holding the game's folder found now),
// planted or left by a broken tool, with paths outside the game's folder:
// it counts as made in the folder found now, so it is set aside as any
// journal that can't be trusted, and nothing outside the game is touched;
// the next setup and its undo go on.
TEST(SetupTrust, AJournalOfAFolderNoGameCanHaveIsSetAside) {
  struct Broad {
    const char* what;
    std::function<fs::path(const Setting&)> recorded;
  };
  const Broad cases[] = {
      {"the root", [](const Setting& s) { return s.root.root_path(); }},
      {"the user's home", [](const Setting& s) { return s.root / "home"; }},
      {"a folder holding the user's home", [](const Setting& s) { return s.root; }},
      {"a folder holding the game's folder found now", [](const Setting& s) { return s.root; }},
  };
  for (const Broad& c : cases) {
    for (const bool by_run : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (by_run ? " (by a new run)" : " (by undo)"));
      Setting s;
      // The user's home lies in the scratch folder, beside the game's, but
      // for the last case, whose recorded folder holds the game's alone.
      const bool holds_home = std::string(c.what).find("game's folder found now") == std::string::npos;
      const std::string home_folder = shown(holds_home ? s.root / "home" : s.root.parent_path() / "home");
      korvex_testing::ScopedVariable home("HOME", home_folder);
      korvex_testing::ScopedVariable profile("USERPROFILE", home_folder);
      const fs::path thesis = s.root / "home" / "Documents" / "thesis.txt";
      write(thesis, "four years");
      // Every path it names lies in the folder it records, as in a journal
      // made there.
      Journal journal{"alpha", {CreatedFile{thesis}, AddedLine{thesis.parent_path() / "notes.txt", "x"}}};
      journal.game = c.recorded(s);
      ASSERT_TRUE(write_journal(s.journal, journal));
      Case refused_case{
          c.what, [&](const Setting&) { return journal.change; },
          [&](const Setting&) { return "`" + shown(thesis) + "` isn't below the game's folder " + shown(s.game); }};
      refused_as_planted(refused_case, by_run, s);
      EXPECT_EQ(*korvex_platform::files::read_whole(thesis), "four years");
    }
  }
}

// An undo or a setup never acts in a game's folder no game can have, as a
// router whose detection finds the game in "/" or the user's home would
// give: nothing changes, and the journal is kept.
TEST(SetupTrust, NothingIsSetUpOrUndoneInAFolderNoGameCanHave) {
  Setting s;
  korvex_testing::ScopedVariable home("HOME", shown(s.root / "home"));
  korvex_testing::ScopedVariable profile("USERPROFILE", shown(s.root / "home"));
  const fs::path thesis = s.root / "home" / "Documents" / "thesis.txt";
  write(thesis, "four years");
  Journal journal{"alpha", {CreatedFile{thesis}}};
  journal.game = s.root.root_path();
  ASSERT_TRUE(write_journal(s.journal, journal));
  const auto root_before = folder_tree(s.root);
  for (const fs::path& found : {s.root.root_path(), s.root / "home", s.root}) {
    SCOPED_TRACE(shown(found));
    const std::string sentence = "Korvex won't set up or undo `alpha` in " + shown(found) +
                                 ": a drive's root, the user's home and the folders holding it are never a game's "
                                 "own folder (see the router's [router.detect]; a journal is kept)";
    auto undone = undo("alpha", s.setup_root, found_at(found));
    EXPECT_EQ(undone ? std::string("it went through") : undone.error(), sentence);
    Placeholders there = s.placeholders;
    there.game = found;
    // What the step would write lies in the scratch folder all the same.
    const std::string written = "{game}/" + shown((s.root / "home" / "written.ini").lexically_relative(found));
    auto run = run_recipe("alpha", Recipe{"{game}/never", {}, {Step{std::nullopt, "x", written}}}, there,
                          process_variable, s.setup);
    EXPECT_EQ(run ? std::string("it went through") : run.error(), sentence);
    auto after = folder_tree(s.root);
    after.erase(korvex_platform::files::utf8_from_path(fs::path("setup") / "alpha" / "lock"));
    EXPECT_EQ(after, root_before);
  }
}

// A sound journal made in a game's folder that is gone since (the game
// moved to another drive, or was uninstalled): nothing of it can be undone,
// so it is set aside with its backups and a sentence that says so; a setup
// goes on with a new journal, and its undo gives the game back.
TEST(SetupTrust, AJournalOfAGameFolderThatIsGoneIsSetAsideAndSetupGoesOn) {
  for (const bool by_run : {false, true}) {
    SCOPED_TRACE(by_run ? "by a new run" : "by undo");
    Setting s;
    const fs::path old = s.root / "old-drive" / "game";
    Journal journal{"alpha", {CreatedFile{old / "kit.dll"}, ReplacedFile{old / "Game.exe", s.backups / "0-Game.exe"}}};
    journal.game = old;
    ASSERT_TRUE(write_journal(s.journal, journal));
    const auto game_before = folder_tree(s.game);
    const auto outside_before = folder_tree(s.outside);

    std::vector<std::string> notes;
    std::string told;
    if (by_run) {
      auto run = run_recipe("alpha", Recipe{"{game}/never", {}, {Step{std::nullopt, "korvex=1", "{game}/korvex.ini"}}},
                            s.placeholders, process_variable, s.setup, {}, &notes);
      ASSERT_TRUE(run) << run.error();
      EXPECT_EQ(run->change.size(), 2u) << "a journal of its own";
      EXPECT_EQ(run->game, s.game);
      ASSERT_EQ(notes.size(), 1u);
      told = notes.front();
    } else {
      auto undone = s.undo();
      ASSERT_FALSE(undone);
      told = undone.error();
      EXPECT_EQ(folder_tree(s.game), game_before);
    }
    ASSERT_EQ(set_aside_as(s.setup, "journal.toml").size(), 1u);
    const std::string suffix = set_aside_as(s.setup, "journal.toml").front().substr(std::string("journal.toml").size());
    EXPECT_EQ(told, shown(s.journal) + " records Korvex's setup of `alpha` in the game's folder " + shown(old) +
                        ", which no longer exists, so nothing of that setup can be undone: Korvex set it aside as " +
                        shown(s.journal) + suffix + " with its backups as " + shown(s.backups) + suffix +
                        ", and setting the game up begins a new journal");
    EXPECT_EQ(folder_tree(s.outside), outside_before);

    // What comes next goes on: the setup, then its undo.
    if (!by_run) {
      auto again = s.run();
      ASSERT_TRUE(again) << again.error();
    }
    auto undone = s.undo();
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_TRUE(undone->empty()) << undone->front();
    EXPECT_EQ(folder_tree(s.game), game_before);
    EXPECT_FALSE(fs::exists(s.journal));
    EXPECT_EQ(set_aside_as(s.setup, "journal.toml").size(), 1u) << "the journal set aside is kept for the player";
  }
}

// A journal that doesn't read as one (empty, not UTF-8, not TOML, a change
// of no kind Korvex knows): an undo fails with the journal's reading error,
// as read_journal gives it, and leaves the journal and its backups where
// they are, so every undo after says the same. A new run sets it aside with
// its backups, says so beside its result and goes on with a journal of its
// own, which its undo takes back. Nothing changes the game but the run.
TEST(SetupTrust, AJournalThatDoesntReadStopsAnUndoAndIsSetAsideByANewRun) {
  struct Unread {
    const char* what;
    std::string bytes;
    std::string why;  // the reader's own reason
    // The reading error after the journal's path and ": ".
    std::string reading;
  };
  const Unread cases[] = {
      {"an empty file", "", "missing field `router`",
       "TOML parse error at line 1, column 1\n  |\n1 | \n  | ^\nmissing field `router`\n"},
      {"text that isn't UTF-8", "router = 'alpha'\n# \xff\xfe\n", "stream did not contain valid UTF-8",
       "stream did not contain valid UTF-8"},
      {"text that isn't TOML", "router = \n", "expected a value",
       "TOML parse error at line 1, column 10\n  |\n1 | router = \n  |          ^\nexpected a value\n"},
      {"a change of no kind Korvex knows", "router = 'alpha'\n[[change]]\nkind = 'moved'\npath = 'x'\n",
       "unknown variant `moved`, expected one of `created_dir`, `created_file`, `replaced_file`, `added_line`",
       "TOML parse error at line 3, column 8\n  |\n3 | kind = 'moved'\n  |        ^^^^^^^\nunknown variant `moved`, "
       "expected one of `created_dir`, `created_file`, `replaced_file`, `added_line`\n"},
  };
  for (const Unread& c : cases) {
    SCOPED_TRACE(c.what);
    Setting s;
    write(s.journal, c.bytes);
    const auto game_before = folder_tree(s.game);
    const auto outside_before = folder_tree(s.outside);
    const auto setup_before = folder_tree(s.setup);
    const std::string reading = shown(s.journal) + ": " + c.reading;
    auto read = read_journal(s.journal);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), reading) << "the reader's own error";

    // Every undo fails the same way, and leaves everything where it is.
    for (const char* which : {"the first undo", "the undo after"}) {
      SCOPED_TRACE(which);
      auto undone = s.undo();
      ASSERT_FALSE(undone);
      EXPECT_EQ(undone.error(), reading);
      auto setup_after = folder_tree(s.setup);
      setup_after.erase("lock");  // the lock the undo held while it looked
      EXPECT_EQ(setup_after, setup_before) << "the journal and its backups are kept as they were";
      EXPECT_TRUE(set_aside_as(s.setup, "journal.toml").empty());
      EXPECT_EQ(folder_tree(s.game), game_before);
    }

    // A new run sets it aside with its backups and goes on.
    std::vector<std::string> notes;
    auto run = run_recipe("alpha", Recipe{"{game}/never", {}, {Step{std::nullopt, "korvex=1", "{game}/korvex.ini"}}},
                          s.placeholders, process_variable, s.setup, {}, &notes);
    ASSERT_TRUE(run) << run.error();
    EXPECT_EQ(run->change.size(), 2u) << "a journal of its own";
    EXPECT_EQ(*korvex_platform::files::read_whole(s.game / "korvex.ini"), "korvex=1\r\n");
    const auto aside = set_aside_as(s.setup, "journal.toml");
    ASSERT_EQ(aside.size(), 1u);
    const std::string suffix = aside.front().substr(std::string("journal.toml").size());
    EXPECT_EQ(
        notes,
        (std::vector<std::string>{shown(s.journal) + " couldn't be trusted (it doesn't read as a journal: " + c.why +
                                  "), so Korvex set it aside as " + shown(s.journal) + suffix +
                                  " with its backups as " + shown(s.backups) + suffix +
                                  ": nothing of the setup of `alpha` it records was undone, so the game's folder keeps "
                                  "whatever that setup changed, and the next setup begins a new journal"}));
    EXPECT_EQ(*korvex_platform::files::read_whole(s.setup / aside.front()), c.bytes) << "kept as it was";
    EXPECT_EQ(*korvex_platform::files::read_whole(s.setup / ("backups" + suffix) / "0-Game.exe"), "MZ old");
    EXPECT_EQ(folder_tree(s.outside), outside_before);

    // The run's own journal undoes.
    auto undone = s.undo();
    ASSERT_TRUE(undone) << undone.error();
    EXPECT_TRUE(undone->empty()) << undone->front();
    EXPECT_EQ(folder_tree(s.game), game_before);
    EXPECT_FALSE(fs::exists(s.journal));
    EXPECT_EQ(set_aside_as(s.setup, "journal.toml").size(), 1u) << "the journal set aside is kept for the player";
  }
}

TEST(SetupTrust, AnUndoWithoutTheGameFolderKeepsTheJournal) {
  Setting s;
  ASSERT_TRUE(write_journal(s.journal, Journal{"alpha", {CreatedFile{s.game / "kit.dll"}}}));
  auto undone =
      undo("alpha", s.setup_root, [] { return korvex::Result<fs::path, std::string>(korvex::Err{"no game"}); });
  ASSERT_FALSE(undone);
  EXPECT_EQ(undone.error(), "no game");
  EXPECT_TRUE(fs::exists(s.game / "kit.dll"));
  EXPECT_TRUE(fs::exists(s.journal));
  // Without a journal the game isn't even looked for.
  auto none = undo("beta", s.setup_root, [] { return korvex::Result<fs::path, std::string>(korvex::Err{"looked"}); });
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), no_journal_text("beta"));
}

TEST(SetupTrust, ABigBackupIsCopiedBackPieceByPiece) {
  Setting s;
  std::string big(std::size_t{40} << 20, '\0');
  for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
  write(s.backups / "0-Game.exe", big);
  ASSERT_TRUE(
      write_journal(s.journal, Journal{"alpha", {ReplacedFile{s.game / "Game.exe", s.backups / "0-Game.exe"}}}));
  korvex_testing::counted_heap::reset_peak();
  const std::size_t held = korvex_testing::counted_heap::live_bytes();
  auto undone = s.undo();
  const std::size_t peak = korvex_testing::counted_heap::peak_bytes() - held;
  ASSERT_TRUE(undone) << undone.error();
  EXPECT_TRUE(undone->empty()) << undone->front();
  EXPECT_LT(peak, std::size_t{4} << 20) << "the backup was held whole";
  EXPECT_TRUE(*korvex_platform::files::read_whole(s.game / "Game.exe") == big);
  EXPECT_FALSE(fs::exists(s.setup));
}

TEST(SetupTrust, AJournalIsNeverWrittenBiggerThanItIsRead) {
  Setting s;
  Journal journal{"alpha", {CreatedFile{s.game / "kit.dll"}}};
  ASSERT_TRUE(write_journal(s.journal, journal));
  const std::string before = *korvex_platform::files::read_whole(s.journal);
  auto grown = record_change(s.journal, journal, AddedLine{s.game / "a.ini", std::string(std::size_t{16} << 20, 'x')});
  ASSERT_FALSE(grown);
  EXPECT_EQ(grown.error(), shown(s.journal) +
                               ": it would be bigger than 16 MB, more than Korvex reads back, so nothing more is "
                               "recorded in it");
  EXPECT_EQ(*korvex_platform::files::read_whole(s.journal), before);
}

}  // namespace
}  // namespace korvex_core::setup
