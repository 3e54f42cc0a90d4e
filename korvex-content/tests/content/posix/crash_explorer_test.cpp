// Fixed cases of what was once wrong when an operation on a small package
// (crash_explorer.hpp) was killed, cut off by a power cut or broken in on
// otherwise: each operation runs in a real process (the helper) so that the
// kill is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <tuple>
#include <vector>

#include "content/posix/crash_explorer.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::testing {
namespace {

using korvex_records::format;

// The calls just after an install moved its last `moves` files into place:
// back from its record, past the flush and each move and its count.
std::vector<long> just_after_last_moves(const Prepared& pc, CrashOperation operation, long record, std::size_t moves) {
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, crash_operation_word(operation));
  std::vector<long> after;
  for (long at = std::min(record - 1, static_cast<long>(calls.size())); at > 0 && after.size() < moves; --at) {
    const std::string& call = calls[static_cast<std::size_t>(at) - 1];
    if (call.starts_with("rename") && call.find(".tmp-") != std::string::npos) {
      after.push_back(at + 1);
    } else if (!call.starts_with("syncfs") && !call.ends_with(".journal.made")) {
      break;
    }
  }
  return after;
}

// The player writes to a file just after a reinstall moved it into place
// (each file of the version it reinstalls is one the player may write to),
// before the reinstall takes the file's stamp: the stamp isn't kept as the
// one of what the reinstall wrote, so the next operation reads the file,
// finds the player's change and keeps it.
TEST(CrashCases, AFileWrittenToJustAfterItsMoveIsReadNotKnownByItsStamp) {
  const Prepared pc(CrashOperation::reinstall);
  const long record = before_the_record(pc, CrashOperation::reinstall);
  ASSERT_GT(record, 0);
  const auto cases = just_after_last_moves(pc, CrashOperation::reinstall, record, 3);
  ASSERT_EQ(cases.size(), 3U) << "the moves into place, found back from the record";
  for (const long at : cases) {
    explore(pc, CrashOperation::reinstall, {Way::edit, at, std::nullopt}, 0);
    if (::testing::Test::HasFailure()) return;
  }
}

// An update killed with every file moved in and the record not yet written,
// then settled with settling itself killed before each of its own calls and
// run again: it ends where one whole settling ends, version 1 whole, the
// file the two versions share byte for byte in place.
TEST(CrashCases, ASettleCutOffAndRunAgainEndsWhereOneWholeSettleEnds) {
  const Prepared pc(CrashOperation::update);
  const long at = before_the_record(pc);
  ASSERT_GT(at, 0);
  explore(pc, CrashOperation::update, {Way::settle, at, std::nullopt}, 0);
}

// The same update, and then the file the update turned a folder into holds
// the player's bytes (or nothing, as a power cut leaves a file): the folder
// can't be made again for the files set aside from it where that file
// stands. Settling keeps the player's file beside it ("form.yours"), makes
// version 1 whole and says so in one line; every later operation goes
// through with the player's file standing. Holding nothing, it is the
// update's, and version 1 comes back whole without a word.
TEST(CrashCases, ThePlayersFileWhereAFolderGoesBackIsKeptBesideIt) {
  for (const std::string bytes : {"the player's bytes", ""}) {
    SCOPED_TRACE(bytes.empty() ? "emptied" : "the player's");
    const Prepared pc(CrashOperation::update);
    const long at = before_the_record(pc);
    ASSERT_GT(at, 0);
    pc.put_back();
    ASSERT_EQ(run_helper(pc, "update", "--die-before-call", at).code, 128 + 9);
    const content::ContentDirs dirs = crash_dirs(pc.root);
    const fs::path form = dirs.addons / "hud" / "form";
    ASSERT_TRUE(fs::is_regular_file(form));
    std::ofstream(form, std::ios::binary | std::ios::trunc) << bytes;
    const auto told = content::settle_for_showing(dirs);
    if (bytes.empty()) {
      EXPECT_FALSE(told) << *told;
      expect_whole_and_going_on(pc, CrashOperation::update, {});
      continue;
    }
    ASSERT_TRUE(told);
    const fs::path kept = dirs.addons / "hud" / "form.yours";
    EXPECT_EQ(*told, format(content::TAKEN_BACK_KEEPING_YOURS, CRASH_PACKAGE,
                            format(content::YOUR_OWN_KEPT_AS, korvex_platform::files::path_text(form),
                                   korvex_platform::files::path_text(kept))));
    EXPECT_EQ(read_text(kept), bytes);
    EXPECT_EQ(read_text(form / "deep" / "a.lua"), "-- form, a folder in 1");
    EXPECT_FALSE(fs::exists(journal_of(pc.root)));
    const Judging judging{.theirs = {{form, bytes}}};
    const auto problems = crash_pc_problems(pc.root, CrashOperation::update, judging);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    // Every later operation goes through, the player's file standing.
    auto updated = run_crash_operation(pc.root, CrashOperation::update);
    ASSERT_TRUE(updated) << updated.error();
    auto rolled = content::rollback(CRASH_PACKAGE, dirs);
    ASSERT_TRUE(rolled) << rolled.error();
    auto removed = content::uninstall(CRASH_PACKAGE, dirs);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(read_text(kept), bytes);
  }
}

// An update killed with every file moved in and the record not yet written;
// then each of settling's own file calls in turn, its looks too, fails
// once, as the system refuses it (a folder it may not write in for a moment,
// a failing disk). That settling says what failed, naming the path, and
// keeps its journal (or, where it says nothing, it left everything whole);
// the next one finishes: version 1 whole, nothing of the update's left,
// nothing set aside.
TEST(CrashCases, ASettleTheSystemRefusesOnceFinishesTheNextTime) {
  long at = 0;
  {
    const Prepared pc(CrashOperation::update);
    at = before_the_record(pc);
  }
  ASSERT_GT(at, 0);
  // (Its calls, looks included, shared among PCs.)
  std::vector<Case> cases;
  for (int part = 0; part < static_cast<int>(PCS); ++part) {
    cases.push_back({Way::settle_fault, at, std::nullopt, 0, part, static_cast<int>(PCS)});
  }
  run_cases(CrashOperation::update, cases, 0);
}

// Settling judges what it deletes or puts back only after moving it aside:
// the player adds a line to the files just before each of settling's own
// file calls, for a removal cut off once its journal was written, and for an
// update cut off with version 2's files moved into place (which going back
// moves version 1's copies over). No line is lost.
TEST(CrashCases, ThePlayersWriteWhileSettlingRunsIsKept) {
  {
    const Prepared pc(CrashOperation::remove);
    const long at = call_of(pc, "remove", "renameat2", ".old.tmp-");
    ASSERT_GT(at, 0);
    explore(pc, CrashOperation::remove, {Way::settle_edit, at, std::nullopt, 0}, 0);
  }
  const Prepared pc(CrashOperation::update);
  const long at = before_the_record(pc);
  ASSERT_GT(at, 0);
  explore(pc, CrashOperation::update, {Way::settle_edit, at, std::nullopt, 0}, 0);
}

// A removal whose move of a file aside the system refuses fails naming that
// file (the name the player knows, never the one it would have been moved
// to) and keeps the package listed, the files it deleted before deleted, and
// the removal goes through once asked again; an update whose move of a file
// it sets aside is refused fails naming that file too, version 1 whole. An
// update whose deletion of an old copy is
// refused once it is recorded goes through, says what it couldn't tidy up
// yet, and leaves its journal to the next settling, which finishes.
TEST(CrashCases, WhatTheSystemRefusesIsToldAtThePlayersFile) {
  for (const auto& [operation, holds, file] :
       {std::tuple{CrashOperation::remove, "/devices/crane.lua -> ", "devices/crane.lua"},
        std::tuple{CrashOperation::update, "/addons/hud/init.lua -> ", "addons/hud/init.lua"}}) {
    SCOPED_TRACE(crash_operation_word(operation));
    const Prepared pc(operation);
    const long at = call_of(pc, crash_operation_word(operation), "renameat2", holds);
    ASSERT_GT(at, 0);
    pc.put_back();
    const HelperEnd end = run_helper(pc, crash_operation_word(operation), "--fail-call", at, {"EACCES"});
    EXPECT_EQ(end.code, 1);
    EXPECT_TRUE(end.error.starts_with(korvex_platform::files::path_text(pc.root / "pc" / file) + ": ")) << end.error;
    EXPECT_NE(end.error.find("(os error 13)"), std::string::npos) << end.error;
    if (operation == CrashOperation::update) {
      expect_whole_and_going_on(pc, operation, {});
      continue;
    }
    EXPECT_EQ(content::read_installed(crash_dirs(pc.root).record).size(), 1u) << "still listed";
    EXPECT_TRUE(fs::exists(pc.root / "pc" / file));
    auto again = content::uninstall(CRASH_PACKAGE, crash_dirs(pc.root));
    ASSERT_TRUE(again) << again.error();
    const auto problems = crash_pc_problems(pc.root, operation, {.removed = true});
    EXPECT_TRUE(problems.empty()) << joined(problems);
  }
  const Prepared pc(CrashOperation::update);
  const long at = call_of(pc, "update", "unlinkat", ".old.tmp-");
  ASSERT_GT(at, 0);
  pc.put_back();
  const HelperEnd end = run_helper(pc, "update", "--fail-call", at, {"EACCES"});
  EXPECT_EQ(end.code, 0) << end.error;
  const std::string left = format(content::TIDYING_LEFT, "");
  EXPECT_NE(end.lines.find(left.substr(0, left.find('('))), std::string::npos) << end.lines;
  EXPECT_TRUE(fs::exists(journal_of(pc.root))) << "left to the next settling";
  const auto entries = content::read_installed(crash_dirs(pc.root).record);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].version, "2");
  expect_whole_and_going_on(pc, CrashOperation::update, {});
}

// A removal, a fresh install and an update whose removal of their journal
// the system refuses once they are recorded go through, say what they
// couldn't tidy up yet, and leave the journal to the next settling, which
// finishes.
TEST(CrashCases, TidyingUpRefusedAfterTheRecordIsTold) {
  for (const CrashOperation operation : {CrashOperation::remove, CrashOperation::install, CrashOperation::update}) {
    SCOPED_TRACE(crash_operation_word(operation));
    const Prepared pc(operation);
    pc.put_back();
    const std::vector<std::string> calls = calls_made(pc, crash_operation_word(operation));
    const auto last = std::find(calls.rbegin(), calls.rend(), "unlinkat " + journal_of(pc.root).string());
    ASSERT_NE(last, calls.rend()) << "the operation removes its journal";
    const long at = static_cast<long>(calls.rend() - last);
    pc.put_back();
    const HelperEnd end = run_helper(pc, crash_operation_word(operation), "--fail-call", at, {"EACCES"});
    ASSERT_EQ(end.code, 0) << end.error;
    const std::string left = format(content::TIDYING_LEFT, "");
    EXPECT_NE(end.lines.find(left.substr(0, left.find('('))), std::string::npos) << end.lines;
    EXPECT_TRUE(fs::exists(journal_of(pc.root))) << "left to the next settling";
    expect_whole_and_going_on(pc, operation, {});
  }
}

// An install, an update and a removal whose journal's folder fails to be
// put on disk (EIO) just after the journal was moved in: nothing of the
// operation changed yet, so the journal goes and the failure is one line
// (or, where the journal stays, says it is left to the next settling); the
// operation goes through once asked again. And a power cut at each call
// after an install kept room for settling's note finds the room on disk.
TEST(CrashCases, AJournalThatWontGoOnDiskIsTakenBackOrSaid) {
  for (const CrashOperation operation : {CrashOperation::install, CrashOperation::update, CrashOperation::remove}) {
    SCOPED_TRACE(crash_operation_word(operation));
    const Prepared pc(operation);
    pc.put_back();
    const std::string word(crash_operation_word(operation));
    const std::vector<std::string> calls = calls_made(pc, word, true);
    const fs::path packages = crash_dirs(pc.root).record.parent_path();
    long at = 0;
    for (std::size_t i = 1; i < calls.size() && at == 0; ++i) {
      if (calls[i - 1].starts_with("rename") && calls[i - 1].ends_with(" -> " + journal_of(pc.root).string()) &&
          calls[i] == "fsync " + packages.string()) {
        at = static_cast<long>(i) + 1;
      }
    }
    ASSERT_GT(at, 0) << "the journal's folder is put on disk once it is moved in";
    explore(pc, operation, {Way::fault, at, std::nullopt, 2}, 0);
    if (HasFailure()) return;
  }
  const Prepared pc(CrashOperation::install);
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, "install");
  const auto room = std::find(calls.begin(), calls.end(), "write " + room_of(pc.root).string());
  ASSERT_NE(room, calls.end()) << "the install keeps room for the note";
  // (Written, then put on disk, then the tally made.)
  const long after = static_cast<long>(room - calls.begin()) + 3;
  for (long at = after; at < after + 4; ++at)
    explore(pc, CrashOperation::install, {Way::power_cut, at, std::nullopt}, 0);
}

// A power cut just after an install moved its first file into place, the
// tally cut to what of it was on disk: the install put it there before its
// first move, so the file moved is known as the install's, and goes.
TEST(CrashCases, APowerCutKeepsOfTheTallyWhatWasOnDisk) {
  for (const CrashOperation operation : {CrashOperation::install, CrashOperation::update}) {
    SCOPED_TRACE(crash_operation_word(operation));
    const Prepared pc(operation);
    const std::vector<long> after_moves = tally_writes_after_moves(pc, operation);
    ASSERT_FALSE(after_moves.empty());
    explore(pc, operation, {Way::power_cut, after_moves.front() + 1, 0}, 0);
  }
}

// An update cut off with every file moved in and the record not yet
// written, and one cut off just after its first file was moved into place;
// then settling killed, or cut off as by a power cut (what wasn't on disk
// emptied), before each of its own calls in turn; then the game makes its
// own file at each name the update adds where nothing stands (empty, or
// holding version 2's very bytes, by turns). What settling took back it
// noted on disk before it took it back, and its note never loses what was
// noted before: the next settling leaves each of the game's files as it is.
TEST(CrashCases, ASettlingCutOffNeverCostsTheGameItsFiles) {
  std::vector<Case> cases;
  {
    const Prepared pc(CrashOperation::update);
    const long record = before_the_record(pc);
    ASSERT_GT(record, 0);
    const std::vector<long> after_moves = tally_writes_after_moves(pc, CrashOperation::update);
    ASSERT_FALSE(after_moves.empty());
    for (const long at : {record, after_moves.front() + 1}) {
      for (const int cut : {0, 2}) {
        for (int part = 0; part < 2; ++part) cases.push_back({Way::settle_cut, at, std::nullopt, cut, part, 2});
      }
    }
  }
  run_cases(CrashOperation::update, cases, 0);
}

// An update cut off with every file moved in, then settled with the removal
// of its tally failing once (it goes before settling's note, so that a
// tally is never left without the note of what settling took back); the
// game makes its files at the names the update adds before and after: the
// next settling leaves each of them as it is.
TEST(CrashCases, ATallyThatWontGoKeepsSettlingsNoteBesideIt) {
  const Prepared pc(CrashOperation::update);
  const long at = before_the_record(pc);
  ASSERT_GT(at, 0);
  for (int game = 0; game < 2; ++game) {
    SCOPED_TRACE(GAME_FILES[game]);
    pc.put_back();
    ASSERT_EQ(run_helper(pc, "update", "--die-before-call", at).code, 128 + 9);
    Judging judging{.may_tell = true};
    make_game_files(pc.root, CrashOperation::update, game, judging);
    pc.keep_snapshot();
    const std::vector<std::string> calls = calls_made(pc, "settle", true);
    const auto unlink = std::find(calls.rbegin(), calls.rend(), "unlinkat " + tally_of(pc.root).string());
    ASSERT_NE(unlink, calls.rend()) << "settling removes the tally";
    pc.restore(pc.snapshot);
    const HelperEnd settling =
        run_helper(pc, "settle", "--fail-any-call", static_cast<long>(calls.rend() - unlink), {"EACCES"});
    EXPECT_EQ(settling.code, 1) << settling.lines;
    EXPECT_TRUE(fs::exists(journal_of(pc.root))) << "left to the next settling";
    make_game_files(pc.root, CrashOperation::update, game, judging);
    expect_whole_and_going_on(pc, CrashOperation::update, judging);
    if (HasFailure()) return;
  }
}

// An update cut off as it prunes the folders it emptied (before its removal
// of addons/hud, whose folder `long` it emptied), the game's files made at
// the names it adds; then settling's listing of addons/hud fails once (EIO):
// pruning passes over the folder, says that it stays and why, and finishes
// the journal, so `long` stays empty below it, as told. The game makes its
// files again, and every operation after goes through.
TEST(CrashCases, AFolderSettlingCouldntLookIntoStaysAsToldWithTheGamesFiles) {
  const Prepared pc(CrashOperation::update);
  const fs::path hud = crash_dirs(pc.root).addons / "hud";
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, "update");
  const auto pruning = std::find(calls.begin(), calls.end(), "unlinkat " + hud.string());
  ASSERT_NE(pruning, calls.end()) << "the update prunes " << hud;
  const long at = static_cast<long>(pruning - calls.begin()) + 1;
  pc.put_back();
  ASSERT_EQ(run_helper(pc, "update", "--die-before-call", at).code, 128 + 9);
  ASSERT_TRUE(fs::is_empty(hud / "long")) << "emptied, not yet pruned";
  Judging judging;
  make_game_files(pc.root, CrashOperation::update, 0, judging);
  pc.keep_snapshot();
  const std::vector<std::string> settling = calls_made(pc, "settle", true);
  const auto listing = std::find(settling.begin(), settling.end(), "fdopendir " + hud.string());
  ASSERT_NE(listing, settling.end()) << "settling lists " << hud;
  explore(pc, CrashOperation::update, {Way::game_files, at, static_cast<long>(listing - settling.begin()) + 1, 0}, 0);
}

// An update cut off before it wrote a file (only-2.lua), having turned the
// folder `form` into a file not yet moved in, the game's files made at the
// names it adds (version 2's bytes: `form` among them); then settling's
// making of the folder `form` again fails once (EIO), after it kept the
// game's `form` beside it. The game makes `form` again, and the next
// settling keeps that one beside it too: each is the game's, kept once.
TEST(CrashCases, AFileTheGameMakesAgainWhereSettlingKeptOneIsKeptToo) {
  const Prepared pc(CrashOperation::update);
  const fs::path form = crash_dirs(pc.root).addons / "hud" / "form";
  const long at = call_of(pc, "update", "write ", "/addons/hud/only-2.lua.tmp-");
  ASSERT_GT(at, 0);
  pc.put_back();
  ASSERT_EQ(run_helper(pc, "update", "--die-before-call", at).code, 128 + 9);
  ASSERT_FALSE(fs::exists(fs::symlink_status(form))) << "unmade, not yet written";
  Judging judging;
  make_game_files(pc.root, CrashOperation::update, 1, judging);
  ASSERT_TRUE(judging.theirs.contains(form));
  pc.keep_snapshot();
  const std::vector<std::string> settling = calls_made(pc, "settle", true);
  const auto making = std::find(settling.begin(), settling.end(), "mkdirat " + form.string());
  ASSERT_NE(making, settling.end()) << "settling makes " << form << " again";
  explore(pc, CrashOperation::update, {Way::game_files, at, static_cast<long>(making - settling.begin()) + 1, 1}, 0);
}

// A rollback cut off before its first move, with the folders it made where
// version 2 has files (form, and deep in it, where version 2's file `form`
// stands aside); then settling's removal of form/deep fails once (EIO), or
// its opening of form just before. The folder `form` stays where the file
// set aside goes back: settling says what failed and keeps its journal, and
// the next settling puts the file back, where the first kept the install's
// folder beside it as the player's (with the empty folder in it left).
TEST(CrashCases, AFolderLeftBelowWhereAFileGoesBackWaitsForTheNextSettling) {
  std::vector<Case> cases;
  {
    const Prepared pc(CrashOperation::rollback);
    const fs::path form = crash_dirs(pc.root).addons / "hud" / "form";
    const long at = call_of(pc, "rollback", "renameat2 ", "/router.toml.tmp-");
    ASSERT_GT(at, 0);
    pc.put_back();
    ASSERT_EQ(run_helper(pc, "rollback", "--die-before-call", at).code, 128 + 9);
    ASSERT_TRUE(fs::is_directory(form / "deep")) << "made, its file not yet moved in";
    const std::vector<std::string> settling = calls_made(pc, "settle", true);
    const auto removing = std::find(settling.begin(), settling.end(), "unlinkat " + (form / "deep").string());
    ASSERT_NE(removing, settling.end()) << "settling removes " << form / "deep";
    ASSERT_EQ(*(removing - 1), "openat " + form.string()) << "opened just before";
    const long call = static_cast<long>(removing - settling.begin()) + 1;
    for (const long sub : {call, call - 1}) cases.push_back({Way::settle_fault, at, sub, 2});
  }
  run_cases(CrashOperation::rollback, cases, 0);
}

// A removal cut off once it moved a file of "hud" aside, then settled with
// each of settling's openings and listings of a folder in the content
// folders failing once (a scanner holding a folder, a flaky disk: EACCES and EIO by
// turns): a look that fails is never taken for nothing there, so a
// settling that says nothing has left everything whole, and the next one
// finishes.
TEST(CrashCases, ALookThatFailsIsNeverTakenForNothingThere) {
  const CrashOperation operation = CrashOperation::remove;
  std::vector<Case> cases;
  {
    const Prepared pc(operation);
    const long at = call_of(pc, "remove", "renameat2", "/addons/hud/") + 1;
    ASSERT_GT(at, 1);
    pc.put_back();
    ASSERT_EQ(run_helper(pc, "remove", "--die-before-call", at).code, 128 + 9);
    pc.keep_snapshot();
    const fs::path content = pc.root / "pc";
    const std::vector<std::string> calls = calls_made(pc, "settle", true);
    pc.restore(pc.snapshot);  // (the folders as settling finds them)
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const bool opening =
          calls[i].starts_with("open ") || calls[i].starts_with("openat ") || calls[i].starts_with("fdopendir ");
      if (!opening || calls[i].find(" " + (content / "packages").string()) != std::string::npos) continue;
      const fs::path opened = calls[i].substr(calls[i].find(' ') + 1);
      if (calls[i].find(" " + content.string() + "/") == std::string::npos || !fs::is_directory(opened)) continue;
      cases.push_back({Way::settle_fault, at, static_cast<long>(i) + 1, static_cast<int>(cases.size() % 2) * 2});
    }
  }
  ASSERT_GT(cases.size(), 10u);
  run_cases(operation, cases, 0);
  std::cout << "settling of a removal: each of its " << cases.size()
            << " openings and listings of content folders failed once\n";
}

// A file of the package the removal must read (its stamp no longer vouches
// for it) that exists and can't be read, or whose reading fails: the removal
// stops before anything changes, naming it, and goes through once asked
// again.
TEST(CrashCases, AFileTheRemovalCantReadStopsIt) {
  for (const char* step : {"openat ", "read "}) {
    SCOPED_TRACE(step);
    const Prepared pc(CrashOperation::remove);
    pc.put_back();
    const fs::path panel = crash_dirs(pc.root).addons / "hud" / "ui" / "panel.lua";
    const std::string bytes = read_text(panel);
    fs::remove(panel);
    std::ofstream(panel, std::ios::binary) << bytes;  // the same bytes, another stamp
    pc.keep_snapshot();
    const std::vector<std::string> calls = calls_made(pc, "remove", true);
    long at = 0;
    for (std::size_t i = 0; i < calls.size() && at == 0; ++i) {
      if (calls[i].starts_with(step) && calls[i].ends_with("/ui/panel.lua")) at = static_cast<long>(i) + 1;
    }
    ASSERT_GT(at, 0) << "the removal reads panel.lua";
    pc.restore(pc.snapshot);
    const HelperEnd end = run_helper(pc, "remove", "--fail-any-call", at, {"EACCES"});
    EXPECT_EQ(end.code, 1);
    EXPECT_TRUE(end.error.starts_with(korvex_platform::files::path_text(panel) + ": ")) << end.error;
    EXPECT_EQ(read_text(panel), bytes);
    EXPECT_EQ(content::read_installed(crash_dirs(pc.root).record).size(), 1u) << "still listed";
    EXPECT_FALSE(fs::exists(journal_of(pc.root)));
    auto again = content::uninstall(CRASH_PACKAGE, crash_dirs(pc.root));
    ASSERT_TRUE(again) << again.error();
    const auto problems = crash_pc_problems(pc.root, CrashOperation::remove, {.removed = true});
    EXPECT_TRUE(problems.empty()) << joined(problems);
  }
}

// An empty folder the system won't let go (here the addon `gone`, which
// version 2 drops, in a folder the player may not write in) is passed over,
// as every removal passes over one: the update says so once and is done,
// journal and all, and every operation after goes through. A removal cut
// off before it pruned the folder is settled the same way.
TEST(CrashCases, AnEmptyFolderTheSystemWontRemoveIsPassedOverAndToldOnce) {
  const auto stays = [](const fs::path& folder) {
    return format(content::EMPTY_FOLDER_STAYS, korvex_platform::files::path_text(folder),
                  "Permission denied (os error 13)");
  };
  {
    const Prepared pc(CrashOperation::update);
    pc.put_back();
    const content::ContentDirs dirs = crash_dirs(pc.root);
    const fs::path gone = dirs.addons / "gone";
    const HelperEnd end = run_helper(pc, "update", "--fail-matching", 0, {"EACCES", "unlinkat " + gone.string()});
    ASSERT_EQ(end.code, 0) << end.error;
    EXPECT_NE(end.lines.find(stays(gone)), std::string::npos) << end.lines;
    EXPECT_FALSE(fs::exists(journal_of(pc.root))) << "done, journal and all";
    EXPECT_TRUE(fs::is_directory(gone));
    EXPECT_FALSE(content::settle_for_showing(dirs));
    const auto problems = crash_pc_problems(pc.root, CrashOperation::update, {.kept_empty = {gone}});
    EXPECT_TRUE(problems.empty()) << joined(problems);
    ASSERT_TRUE(content::set_pinned(CRASH_PACKAGE, true, dirs));
    auto rolled = content::rollback(CRASH_PACKAGE, dirs);
    ASSERT_TRUE(rolled) << rolled.error();
    auto removed = content::uninstall(CRASH_PACKAGE, dirs);
    ASSERT_TRUE(removed) << removed.error();
  }
  const Prepared pc(CrashOperation::remove);
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const fs::path gone = dirs.addons / "gone";
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, "remove");
  const auto first = std::find(calls.begin(), calls.end(), "unlinkat " + gone.string());
  ASSERT_NE(first, calls.end()) << "the removal prunes " << gone;
  const long at = static_cast<long>(first - calls.begin()) + 1;
  pc.put_back();
  ASSERT_EQ(run_helper(pc, "remove", "--die-before-call", at).code, 128 + 9);
  const HelperEnd settled = run_helper(pc, "settle", "--fail-matching", 0, {"EACCES", "unlinkat " + gone.string()});
  EXPECT_EQ(settled.error, stays(gone));
  EXPECT_FALSE(fs::exists(journal_of(pc.root)));
  EXPECT_FALSE(content::settle_for_showing(dirs)) << "told once";
  const auto problems = crash_pc_problems(pc.root, CrashOperation::remove, {.removed = true, .kept_empty = {gone}});
  EXPECT_TRUE(problems.empty()) << joined(problems);
}

// A folder of the player's inside an addon that goes, which they may not
// list (every opening of it refused, as for a folder of mode 000 to an
// ordinary user): the removal, and an update that drops the addon, are done,
// say once that the folder stays and why, and leave no journal; the
// player's folder and its file stay, and a listing after (the folder still
// refused) has nothing to settle or say.
TEST(CrashCases, AFolderThePruningCantLookIntoStaysAndIsToldOnce) {
  for (const auto& [operation, addon] :
       {std::pair{CrashOperation::remove, "hud"}, std::pair{CrashOperation::update, "gone"}}) {
    SCOPED_TRACE(crash_operation_word(operation));
    const Prepared pc(operation);
    pc.put_back();
    const fs::path saves = crash_dirs(pc.root).addons / addon / "saves";
    fs::create_directories(saves);
    std::ofstream(saves / "save.dat", std::ios::binary) << "the player's save";
    const std::string refused = "openat " + saves.string();
    const HelperEnd end = run_helper(pc, crash_operation_word(operation), "--fail-matching", 0, {"EACCES", refused});
    ASSERT_EQ(end.code, 0) << end.error;
    const std::string stays = format(content::FOLDER_UNSEEN_STAYS, korvex_platform::files::path_text(saves),
                                     "Permission denied (os error 13)");
    const std::size_t told = end.lines.find(stays);
    EXPECT_NE(told, std::string::npos) << end.lines;
    EXPECT_EQ(end.lines.find(stays, told + 1), std::string::npos) << "told once: " << end.lines;
    EXPECT_FALSE(fs::exists(journal_of(pc.root))) << "done, journal and all";
    const HelperEnd listed = run_helper(pc, "settle", "--fail-matching", 0, {"EACCES", refused});
    EXPECT_EQ(listed.code, 0) << listed.error;
    EXPECT_EQ(listed.lines, "") << "nothing to settle or say";
    const Judging judging{.theirs = {{saves / "save.dat", "the player's save"}},
                          .removed = operation == CrashOperation::remove,
                          .as_it_stands = true,
                          .kept_empty = {saves}};
    const auto problems = crash_pc_problems(pc.root, operation, judging);
    EXPECT_TRUE(problems.empty()) << joined(problems);
  }
}

// A removal's pruning that fails once: opening an item's folder (EIO), or,
// with the system refusing to remove an emptied folder every time, the look
// at whether it stands empty (EIO). The folder stays, told once with the
// system's reason, the removal is done and leaves no journal.
TEST(CrashCases, ARemovalsPruningThatFailsTellsWhatStays) {
  const Prepared pc(CrashOperation::remove);
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const fs::path hud = dirs.addons / "hud";
  const fs::path deep = dirs.addons / "gone" / "deep";
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, "remove", true);
  const auto opens_of = [&](const fs::path& folder) {
    return std::count(calls.begin(), calls.end(), "openat " + folder.string());
  };
  ASSERT_GT(opens_of(hud), 0);
  ASSERT_EQ(std::count(calls.begin(), calls.end(), "fdopendir " + deep.string()), 0);
  struct Case {
    const char* what;
    fs::path folder;
    std::vector<std::string> failing;
  };
  const Case cases[] = {
      // (Its last opening is the pruning's, to walk into it.)
      {"the folder's opening", hud, {"openat " + hud.string() + "#" + std::to_string(opens_of(hud))}},
      // (Refused its removal, the pruning lists it as it walks into it, then
      // to look whether it stands empty; nothing lists it before.)
      {"the look at whether it stands empty", deep, {"unlinkat " + deep.string(), "fdopendir " + deep.string() + "#2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    pc.put_back();
    std::vector<std::string> more = {"EIO"};
    more.insert(more.end(), c.failing.begin(), c.failing.end());
    const HelperEnd end = run_helper(pc, "remove", "--fail-matching", 0, more);
    ASSERT_EQ(end.code, 0) << end.error;
    const std::string stays = format(content::FOLDER_UNSEEN_STAYS, korvex_platform::files::path_text(c.folder),
                                     "Input/output error (os error 5)");
    EXPECT_NE(end.lines.find(stays), std::string::npos) << end.lines;
    EXPECT_FALSE(fs::exists(journal_of(pc.root))) << "done, journal and all";
    EXPECT_TRUE(fs::is_directory(c.folder));
    const auto problems = crash_pc_problems(pc.root, CrashOperation::remove,
                                            {.removed = true, .as_it_stands = true, .kept_empty = {c.folder}});
    EXPECT_TRUE(problems.empty()) << joined(problems);
  }
}

// An update cut off just before its record, or just after it, whose journal
// is of the earlier form (every digest, but not the record it writes): the
// record tells the way, back to version 1 or on to version 2, and settling
// goes it as for the form of today, the player's files kept beside
// theirs coming back.
TEST(CrashCases, AJournalOfTheEarlierFormIsSettledLikeOneOfToday) {
  const Prepared pc(CrashOperation::update);
  const long record = before_the_record(pc);
  ASSERT_GT(record, 0);
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, "update");
  long after_record = 0;
  for (std::size_t i = static_cast<std::size_t>(record); i < calls.size(); ++i) {
    if (calls[i].starts_with("rename") && calls[i].ends_with("/installed.toml")) {
      after_record = static_cast<long>(i) + 2;
      break;
    }
  }
  ASSERT_GT(after_record, 0);
  for (const auto& [at, version] : {std::pair{record, "1"}, std::pair{after_record, "2"}}) {
    SCOPED_TRACE("killed before call " + std::to_string(at));
    pc.put_back();
    ASSERT_EQ(run_helper(pc, "update", "--die-before-call", at).code, 128 + 9);
    std::string journal = read_text(journal_of(pc.root));
    const std::size_t after = journal.find("\nafter = \"");
    ASSERT_NE(after, std::string::npos);
    journal.erase(after, journal.find('\n', after + 1) - after);
    std::ofstream(journal_of(pc.root), std::ios::binary | std::ios::trunc) << journal;
    const auto told = content::settle_for_showing(crash_dirs(pc.root));
    EXPECT_FALSE(told) << *told;
    const auto entries = content::read_installed(crash_dirs(pc.root).record);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].version, version);
    expect_whole_and_going_on(pc, CrashOperation::update, {});
    if (HasFailure()) return;
  }
}

// An install (and an update) of 1,501 files on a disk that holds about a
// quarter of them: the install fills the disk itself, fails at the file
// that doesn't fit, and takes itself back on the disk it filled (the room
// settling's note takes was kept before it wrote anything), giving back the
// room it took; run again, it fails the same way. Each failure is one line,
// and the PC is whole as it leaves it, with nothing to settle.
TEST(CrashCases, AnInstallThatFillsTheDiskTakesItselfBackOnIt) {
  for (const CrashOperation operation : {CrashOperation::big_install, CrashOperation::big_update}) {
    SCOPED_TRACE(crash_operation_word(operation));
    const fs::path top = korvex_testing::scratch_folder("full-disk");
    const fs::path root = top / "pc-root";
    fs::create_directories(root);
    auto child = korvex_testing::ChildProcess::start(
        korvex_testing::sibling_program("korvex_install_crash_helper"),
        {root.string(), std::string(crash_operation_word(operation)), "--on-a-disk-of", std::to_string(1 << 20)});
    ASSERT_TRUE(child) << child.error();
    const auto ended = child->wait_while_working({20s, 300s, 1ms});
    const std::vector<fs::path> found = lines_of(top / "disk.txt");
    if (ended.exit_code == 3) GTEST_SKIP() << "no disk of the test's own here: " << read_text(top / "disk.txt");
    ASSERT_EQ(ended.exit_code, 0) << ended.verdict << "\n" << read_text(top / "disk.txt");
    std::map<std::string, std::vector<std::string>> runs;  // by run, what was found
    for (const fs::path& line : found) {
      const std::string text = line.string();
      for (const std::string run : {"1", "2"}) {
        for (const std::string what : {"run ", "free ", "problem "}) {
          if (text.starts_with(what + run + " ")) runs[run].push_back(what + text.substr(what.size() + 2));
        }
      }
    }
    for (const std::string run : {"1", "2"}) {
      SCOPED_TRACE("run " + run);
      const std::vector<std::string>& lines = runs[run];
      ASSERT_GE(lines.size(), 2u) << read_text(top / "disk.txt");
      EXPECT_TRUE(lines[0].starts_with("run error: ")) << lines[0];
      EXPECT_NE(lines[0].find("No space left on device (os error 28)"), std::string::npos) << lines[0];
      EXPECT_EQ(lines[0].find(LEFT_TO_SETTLE), std::string::npos) << "taken back whole: " << lines[0];
      std::uint64_t before = 0;
      std::uint64_t after = 0;
      ASSERT_EQ(std::sscanf(lines[1].c_str(), "free %lu %lu", &before, &after), 2) << lines[1];
      // All it took given back, but for a few blocks.
      EXPECT_GE(after + (64 << 10), before) << "bytes free before and after";
      for (std::size_t i = 2; i < lines.size(); ++i) ADD_FAILURE() << lines[i];
    }
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }
}

}  // namespace
}  // namespace korvex_content::testing
