// Settling with the player's files about (journals written here by hand, as
// each moment of an install or a removal leaves them): an empty file is the
// operation's only where it had put something there; a file at an old
// copy's name that isn't what was set aside is the player's, back where it
// stood or beside it, and told; a journal of the earlier form is settled by
// the record; every listing sweeps what killed writes of Korvex's own files
// left beside the record; and a journal set aside names the copies it had
// made.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "install_fixture.hpp"
#include "korvex/base/system.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/testing/child_process.hpp"

namespace {

namespace content = korvex_content::content;
namespace fs = std::filesystem;
using korvex_content::testing::make_package;
using korvex_content::testing::Pc;
using korvex_content::testing::read_file;
using korvex_content::testing::write_file;
using korvex_records::format;

std::string text(const fs::path& path) { return korvex_platform::files::path_text(path); }

std::string quoted(const fs::path& path) { return korvex_content::testing::toml_quoted(path); }
fs::path journal(const Pc& pc) { return korvex_content::testing::journal_of(pc); }
fs::path tally(const Pc& pc) { return korvex_content::testing::tally_of(pc); }

// A name made beside `path` with `ending`.
fs::path beside(const fs::path& path, const std::string& ending) { return path.string() + ending; }

// An install's journal of one addon "hud" of the package "pack", as the
// install writes it: its files (each written under ".tmp-1-{n}"), the files
// it set aside (as ".old.tmp-1-{n}", or kept for the player as ".yours"),
// the record's digests before and after.
struct Install {
  std::string before;
  std::optional<std::string> after;
  std::string replaces;
  std::vector<std::pair<fs::path, std::string>> files;   // path, what it writes
  std::vector<std::pair<fs::path, std::string>> asides;  // path, what was set aside
  std::vector<fs::path> kept;                            // asides kept for the player
  fs::path temporary(std::size_t index) const { return beside(files[index].first, ".tmp-1-" + std::to_string(index)); }
  fs::path aside(std::size_t index) const {
    const fs::path& path = asides[index].first;
    if (std::find(kept.begin(), kept.end(), path) != kept.end()) return beside(path, ".yours");
    return beside(path, ".old.tmp-1-" + std::to_string(100 + index));
  }
  std::string text(const content::ContentDirs& d) const {
    std::string t = "operation = \"install\"\npackage = \"pack\"\nbefore = \"" + before + "\"\n";
    if (after) t += "after = \"" + *after + "\"\n";
    if (!replaces.empty()) t += "replaces = \"" + replaces + "\"\n";
    t += "items = [\"addon:hud\"]\nroots = [" + quoted(d.routers) + ", " + quoted(d.scenarios) + ", " +
         quoted(d.addons) + ", " + quoted(d.devices) + "]\nfolders = []\n";
    for (std::size_t i = 0; i < files.size(); ++i) {
      t += "[[file]]\npath = " + quoted(files[i].first) + "\ndigest = \"" + content::file_digest(files[i].second) +
           "\"\ntemporary = " + quoted(temporary(i)) + "\n";
    }
    for (std::size_t i = 0; i < asides.size(); ++i) {
      t += "[[aside]]\npath = " + quoted(asides[i].first) + "\naside = " + quoted(aside(i)) + "\ndigest = \"" +
           content::file_digest(asides[i].second) + "\"\n";
      if (std::find(kept.begin(), kept.end(), asides[i].first) != kept.end()) t += "keep = true\n";
    }
    return t;
  }
};

// Version 1 of "pack" installed (its record's text is what an update of it
// begins with).
std::string install_version_1(const Pc& pc, const std::vector<std::pair<std::string, std::string>>& files) {
  korvex_content::testing::Members members;
  for (const auto& [name, bytes] : files) members.emplace("addons/hud/" + name, bytes);
  content::MessageLines lines;
  auto installed = content::install_items(make_package(members, "pack", "1"), "p", pc.dirs, lines);
  EXPECT_TRUE(installed) << installed.error();
  return *read_file(pc.dirs.record);
}

// Where a file stood that the install hadn't set aside yet, what stands
// there is that file, empty or not; an empty file where something was set
// aside is the install's only once it had moved its own there (its
// temporary file counted as made by the tally, and gone); and an empty file
// made anew where a file of the version set aside goes back is the
// player's, kept beside it.
TEST(SettlePlayers, AnEmptyFileIsTheInstallsOnlyWhereItHadPutSomethingThere) {
  enum class Step { not_set_aside, set_aside, moved_in };
  struct Case {
    const char* what;
    Step step;
    bool written;  // the install writes a file of its own at that name (else it only takes it out)
    bool kept;     // what stood there is the player's own, kept beside it once the install is recorded
    // What stands at the name once settled, and what is kept beside it.
    std::string after;
    std::optional<std::string> yours;
  };
  const Case cases[] = {
      {"the player's own file, emptied before the update set it aside", Step::not_set_aside, true, true, "", {}},
      {"a file of version 1, emptied before the update set it aside", Step::not_set_aside, true, false, "", {}},
      {"a file of version 1 it takes out, emptied before it was set aside", Step::not_set_aside, false, false, "", {}},
      {"an empty file made anew where version 1's file stood aside, before the move", Step::set_aside, true, false,
       "version 1's", ""},
      {"an empty file made anew where the player's own file stood aside", Step::set_aside, true, true, "mine", ""},
      {"an empty file made anew where a file it takes out stood aside", Step::set_aside, false, false, "version 1's",
       ""},
      {"its own file emptied once moved there, as a power cut leaves it",
       Step::moved_in,
       true,
       false,
       "version 1's",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("settle-empty");
    const auto& d = pc.dirs;
    const fs::path cfg = d.addons / "hud" / "settings.cfg";
    const std::string stood = c.kept ? "mine" : "version 1's";
    const std::string before = install_version_1(
        pc, c.kept ? std::vector<std::pair<std::string, std::string>>{{"init.lua", "-- 1"}}
                   : std::vector<std::pair<std::string, std::string>>{{"init.lua", "-- 1"}, {"settings.cfg", stood}});
    if (c.kept) write_file(cfg, stood);
    Install j;
    j.before = content::file_digest(before);
    j.after = content::file_digest("the record it writes");
    j.replaces = "1";
    if (c.written) j.files = {{cfg, "version 2's"}};
    j.asides = {{cfg, stood}};
    if (c.kept) j.kept = {cfg};
    write_file(journal(pc), j.text(d));
    std::size_t counted = 0;
    if (c.step != Step::not_set_aside) {
      fs::rename(cfg, j.aside(0));
      counted = 1;
      if (c.step == Step::moved_in) {
        write_file(cfg, "");  // (moved there, then emptied)
        counted += 2;
      } else {
        write_file(cfg, "");  // made anew by the game
        if (c.written) {
          write_file(j.temporary(0), "version 2's");
          counted += 1;
        }
      }
    } else {
      write_file(cfg, "");  // emptied by the player
    }
    write_file(tally(pc), std::string(counted, '+'));

    const auto told = content::settle_for_showing(d);
    EXPECT_EQ(read_file(cfg), c.after);
    // (Beside the player's own copy kept as ".yours" while it stood aside, the
    // next name free.)
    const fs::path yours = beside(cfg, c.kept && c.step == Step::set_aside ? ".yours-2" : ".yours");
    EXPECT_EQ(read_file(yours), c.yours);
    if (c.yours) {
      ASSERT_TRUE(told);
      EXPECT_EQ(*told, format(content::TAKEN_BACK_KEEPING_YOURS, "pack",
                              format(content::YOUR_OWN_KEPT_AS, text(cfg), text(yours))));
    } else {
      EXPECT_FALSE(told) << *told;
    }
    EXPECT_FALSE(fs::exists(journal(pc)));
    EXPECT_FALSE(fs::exists(j.aside(0)) && !c.kept) << "the old copy went back";
    if (!j.files.empty()) EXPECT_FALSE(fs::exists(j.temporary(0)));
  }
}

// A name holds the install's file only where the install had moved its own
// there: an update of "hud" (version 2 adds new.cfg and changes init.lua)
// cut off before it moved anything, or whose temporary file of new.cfg a
// settling took back before it stopped, leaves a file the game or the
// player put at a name (empty, or holding version 2's very bytes) where it
// stands; what the tally counts as moved there is the install's, and goes.
TEST(SettlePlayers, AFileTheInstallNeverPutAtANameStays) {
  enum class Cut { after_journal, temporary_taken_back, moved };
  struct Case {
    const char* what;
    Cut cut;
    std::optional<std::string> cfg;   // put at new.cfg after the cut
    std::optional<std::string> init;  // put at init.lua after the cut
    std::optional<std::string> cfg_after;
    std::string init_after;
  };
  const Case cases[] = {
      {"an empty new.cfg the game made", Cut::after_journal, "", std::nullopt, "", "-- 1"},
      {"a new.cfg holding version 2's bytes", Cut::after_journal, "cfg 2", std::nullopt, "cfg 2", "-- 1"},
      {"version 2's init.lua put over version 1's by hand", Cut::after_journal, std::nullopt, "-- 2", std::nullopt,
       "-- 2"},
      {"an empty new.cfg made once settling took its temporary file back", Cut::temporary_taken_back, "", std::nullopt,
       "", "-- 1"},
      {"new.cfg the install moved there, emptied by a power cut", Cut::moved, "", std::nullopt, std::nullopt, "-- 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("settle-never-put");
    const auto& d = pc.dirs;
    const std::string before = install_version_1(pc, {{"init.lua", "-- 1"}});
    const fs::path init = d.addons / "hud" / "init.lua";
    const fs::path cfg = d.addons / "hud" / "new.cfg";
    Install j;
    j.before = content::file_digest(before);
    j.after = content::file_digest("the record it writes");
    j.replaces = "1";
    j.files = {{cfg, "cfg 2"}, {init, "-- 2"}};
    j.asides = {{init, "-- 1"}};
    write_file(journal(pc), j.text(d));
    std::string tally_text;
    std::string note;
    switch (c.cut) {
      case Cut::after_journal: break;
      case Cut::temporary_taken_back:
        // init.lua set aside, new.cfg's temporary file made (each counted),
        // then the temporary file taken back by a settling that stopped
        // later.
        fs::rename(init, j.aside(0));
        tally_text = "++";
        note = "0\n";
        break;
      case Cut::moved:
        fs::rename(init, j.aside(0));
        write_file(cfg, "cfg 2");  // moved there (its count lost to the cut)
        tally_text = "+++";
        break;
    }
    write_file(tally(pc), tally_text);
    if (!note.empty()) write_file(beside(journal(pc), ".undone"), note);
    if (c.cfg) write_file(cfg, *c.cfg);
    if (c.init) write_file(init, *c.init);

    const auto told = content::settle_for_showing(d);
    EXPECT_FALSE(told) << *told;
    EXPECT_EQ(read_file(cfg), c.cfg_after);
    EXPECT_EQ(read_file(init), c.init_after);
    EXPECT_EQ(pc.entries().at(0).version, "1");
    EXPECT_FALSE(fs::exists(journal(pc)));
    EXPECT_FALSE(fs::exists(beside(journal(pc), ".undone")));
    EXPECT_FALSE(fs::exists(j.aside(0)));
  }
}

// A removal moves each file aside to judge it: one the player wrote to (a
// line added through a file they held open) is back where it stood, or
// beside it where a file was made there meanwhile, and settling says so; one
// holding what was installed goes, whatever stands at its name (an empty
// file the game made anew stays).
TEST(SettlePlayers, ARemovalsFileMovedAsideIsJudgedWhereItIs) {
  struct Case {
    const char* what;
    std::string moved;                 // at the name the removal moved the file to
    std::optional<std::string> there;  // at its own name
    std::optional<std::string> after;  // at its own name once settled
    std::optional<std::string> yours;
  };
  const std::string line = "-- a line the player added\n";
  const Case cases[] = {
      {"written to once moved, nothing at its name", "-- hud" + line, std::nullopt, "-- hud" + line, std::nullopt},
      {"written to once moved, a file made at its name", "-- hud" + line, "the game's", "the game's", "-- hud" + line},
      {"as installed, an empty file made at its name", "-- hud", "", "", std::nullopt},
      {"as installed, nothing at its name", "-- hud", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("settle-removal-moved");
    const auto& d = pc.dirs;
    const std::string before = install_version_1(pc, {{"init.lua", "-- hud"}});
    const fs::path init = d.addons / "hud" / "init.lua";
    const fs::path moved = beside(init, ".old.tmp-1-1");
    fs::rename(init, moved);
    write_file(moved, c.moved);
    if (c.there) write_file(init, *c.there);
    write_file(journal(pc), "operation = \"remove\"\npackage = \"pack\"\nbefore = \"" + content::file_digest(before) +
                                "\"\nrecord = \"package = []\\n\"\nfolders = [" + quoted(d.addons / "hud") +
                                "]\n[[file]]\npath = " + quoted(init) + "\ndigest = \"" +
                                content::file_digest("-- hud") + "\"\ntemporary = " + quoted(moved) + "\n");
    const auto told = content::settle_for_showing(d);
    EXPECT_TRUE(pc.entries().empty()) << "the removal is carried to its end";
    EXPECT_EQ(read_file(init), c.after);
    EXPECT_EQ(read_file(beside(init, ".yours")), c.yours);
    EXPECT_FALSE(fs::exists(moved));
    if (c.moved != "-- hud") {
      ASSERT_TRUE(told);
      const std::string kept = c.yours ? format(content::YOUR_CHANGED_KEPT_AS, text(init), text(beside(init, ".yours")))
                                       : format(content::YOUR_CHANGED_KEPT, text(init));
      EXPECT_EQ(*told, format(content::REMOVAL_FINISHED_KEEPING_YOURS, "pack", kept));
    } else {
      EXPECT_FALSE(told) << *told;
    }
    EXPECT_FALSE(fs::exists(journal(pc)));
  }
}

// A journal of the earlier form (every digest, but not the record it
// writes) is settled by the record: the one it began with goes back (but an
// install of the version listed, whose files all stand as it wrote them,
// goes on), any other goes on.
TEST(SettlePlayers, AJournalOfTheEarlierFormIsSettledByTheRecord) {
  enum class Record { began_with, written, written_again, same_bytes_but_fewer };
  struct Case {
    const char* what;
    Record record;
    std::string after;  // at init.lua once settled
  };
  const Case cases[] = {
      {"the record it began with", Record::began_with, "-- 1"},
      {"the record it wrote", Record::written, "-- 2"},
      {"a version written again, every file in place", Record::written_again, "-- 1"},
      // Version 2 holds init.lua as version 1 does, but drops f4.lua: not the
      // same version, so it goes back, and f4.lua comes back.
      {"an update whose files hold the listed version's bytes but one fewer", Record::same_bytes_but_fewer, "-- 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Pc pc("settle-earlier-form");
    const auto& d = pc.dirs;
    const bool fewer = c.record == Record::same_bytes_but_fewer;
    const std::string before = fewer ? install_version_1(pc, {{"init.lua", "-- 1"}, {"f4.lua", "-- 4"}})
                                     : install_version_1(pc, {{"init.lua", "-- 1"}});
    const fs::path init = d.addons / "hud" / "init.lua";
    const fs::path f4 = d.addons / "hud" / "f4.lua";
    const std::string wrote = c.record == Record::written_again || fewer ? "-- 1" : "-- 2";
    Install j;
    j.before = content::file_digest(before);
    j.replaces = "1";
    j.files = {{init, wrote}};
    j.asides = {{init, "-- 1"}};
    if (fewer) j.asides.emplace_back(f4, "-- 4");  // taken out
    for (std::size_t i = 0; i < j.asides.size(); ++i) fs::rename(j.asides[i].first, j.aside(i));
    write_file(init, wrote);
    write_file(tally(pc), std::string(j.asides.size() + 2, '+'));
    if (c.record == Record::written) {
      // The record of version 2, as the update wrote it.
      auto entries = pc.entries();
      entries[0].version = "2";
      entries[0].files.begin()->second = content::file_digest("-- 2");
      ASSERT_TRUE(content::write_installed(entries, d.record));
    }
    write_file(journal(pc), j.text(d));
    const auto told = content::settle_for_showing(d);
    EXPECT_FALSE(told) << *told;
    EXPECT_EQ(read_file(init), c.after);
    for (std::size_t i = 0; i < j.asides.size(); ++i) EXPECT_FALSE(fs::exists(j.aside(i)));
    if (fewer) EXPECT_EQ(read_file(f4), "-- 4") << "the file the update took out is back";
    EXPECT_FALSE(fs::exists(journal(pc)));
    EXPECT_FALSE(fs::exists(tally(pc)));
  }
}

// What killed writes of the record, the journal, the stamps and the kept
// copies left beside installed.toml is swept by a listing too, whether or
// not a journal stands; what a process still running writes stays, this
// one's or another's.
TEST(SettlePlayers, EveryListingSweepsWhatKilledWritesLeft) {
  Pc pc("settle-sweeps");
  const auto& d = pc.dirs;
  const std::string record = install_version_1(pc, {{"init.lua", "-- 1"}});
  const fs::path packages = d.record.parent_path();
  // Another process, running while the listing sweeps.
  auto other = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("installed_child"),
                                                   {(pc.root / "elsewhere.toml").string(), "1"});
  ASSERT_TRUE(other) << other.error();
  // A process id no system hands out, this process's own and the other's.
  const std::string gone = "999999999";
  const std::vector<fs::path> left = {packages / ("installed.toml.journal.tmp-" + gone + "-1"),
                                      packages / ("installed.toml.tmp-" + gone + "-2"),
                                      packages / "stamps" / ("pack.txt.tmp-" + gone + "-3"),
                                      packages / "archive" / "pack" / ("1.korvex.tmp-" + gone + "-4")};
  std::vector<fs::path> writing;
  for (const std::uint32_t running : {korvex_base::system::current_process_id(), other->pid()}) {
    const std::string pid = std::to_string(running);
    writing.push_back(packages / ("installed.toml.journal.tmp-" + pid + "-9"));
    writing.push_back(packages / "stamps" / ("pack.txt.tmp-" + pid + "-8"));
    writing.push_back(packages / "archive" / "pack" / ("1.korvex.tmp-" + pid + "-7"));
  }
  for (const fs::path& file : left) write_file(file, "cut off");
  for (const fs::path& file : writing) write_file(file, "being written");
  EXPECT_FALSE(content::settle_for_showing(d));
  for (const fs::path& file : left) EXPECT_FALSE(fs::exists(file)) << file;
  for (const fs::path& file : writing) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(read_file(d.record), record);
}

// A journal that can't be trusted is set aside, and its sentence names the
// copies its operation had made that stand: the copies of the player's files
// it kept and the old copies it set aside.
TEST(SettlePlayers, AJournalSetAsideNamesTheCopiesItHadMade) {
  Pc pc("settle-aside-names");
  const auto& d = pc.dirs;
  const std::string before = install_version_1(pc, {{"init.lua", "-- 1"}});
  const fs::path init = d.addons / "hud" / "init.lua";
  const fs::path mine = d.addons / "hud" / "mine.lua";
  write_file(mine, "mine");
  Install j;
  j.before = content::file_digest(before);
  j.after = content::file_digest("the record it writes");
  j.replaces = "1";
  j.files = {{init, "-- 2"}, {mine, "-- theirs"}};
  j.asides = {{init, "-- 1"}, {mine, "mine"}};
  j.kept = {mine};
  fs::rename(init, j.aside(0));
  fs::rename(mine, j.aside(1));
  // Made untrustworthy: it names a package no install could have.
  std::string journal_text = j.text(d);
  journal_text.replace(journal_text.find("package = \"pack\""), 16, "package = \"../pack\"");
  write_file(journal(pc), journal_text);
  const auto told = content::settle_for_showing(d);
  ASSERT_TRUE(told);
  const std::string left = format(content::UNSETTLED_INSTALL, "../pack");
  EXPECT_TRUE(told->ends_with(format(content::UNSETTLED_OLD_COPIES,
                                     format(content::UNSETTLED_YOURS_KEPT, left, text(j.aside(1))), text(j.aside(0)))))
      << *told;
  EXPECT_EQ(read_file(j.aside(0)), "-- 1") << "nothing touched";
  EXPECT_EQ(read_file(j.aside(1)), "mine");
}

}  // namespace
