// Fixed cases of the crash explorer (crash_explorer.hpp) where an install is
// taken back, by settling or by the install itself, as it fails: settling's
// note of what it took back kept whole through settlings cut off one after
// another (one of them by a power cut), the names settling moved files to
// for judging seen to first by the next settling, and what a take-back or a
// failure leaves told on its one line: the folders that stay, a journal
// left to the next settling, a note that can't be made (at its own name). Each operation runs in the helper, so that a
// kill, a power cut or a failing call is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "content/posix/crash_explorer.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::testing {
namespace {

using korvex_platform::files::path_text;
using korvex_records::format;

fs::path note_of(const fs::path& root) { return crash_dirs(root).record.string() + ".journal.undone"; }

// The place (counted from 1) of the `nth` call of `calls` that `is` picks; 0
// when there are fewer.
template <typename Is>
long nth_call(const std::vector<std::string>& calls, Is is, int nth = 1) {
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (is(calls[i]) && --nth == 0) return static_cast<long>(i) + 1;
  }
  return 0;
}

// Whether a call moves a file of the content folders to the name settling
// judges it under ("renameat2 {name} -> {name}.old.tmp-…").
bool moves_to_spare(const fs::path& root, const std::string& call) {
  const std::string content = (root / "pc").string() + "/";
  const std::size_t arrow = call.find(" -> ");
  if (!call.starts_with("rename") || arrow == std::string::npos) return false;
  const std::string from = call.substr(call.find(' ') + 1, arrow - call.find(' ') - 1);
  const std::string to = call.substr(arrow + 4);
  return from.starts_with(content) && from.find(".tmp-") == std::string::npos &&
         to.find(".old.tmp-") != std::string::npos && to.starts_with(from);
}

// A copy of the PC as it stands, to start again from (beside its snapshot).
fs::path keep_copy(const Prepared& pc, std::string_view name) {
  const fs::path copy = pc.note(name);
  fs::remove_all(copy);
  fs::copy(pc.root, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  return copy;
}

// An update cut off just after it moved its first file into place. A
// settling killed once it noted the update's temporary files as taken back
// and removed them, before it noted the file it moved away from its name;
// then the next settling, which rewrites the note with what the first noted
// before it adds that file, cut off as by a power cut just after its rewrite
// was moved over the older note; then the game makes its files at the names
// the update adds (empty, or holding version 2's very bytes). The rewrite
// was on disk before it replaced the older note, so what the first settling
// noted stands: the settling after takes none of the game's files for the
// update's.
TEST(CrashCases, ASettlingsRewrittenNoteIsOnDiskBeforeItReplacesTheOlder) {
  const Prepared pc(CrashOperation::update);
  const std::vector<long> after_moves = tally_writes_after_moves(pc, CrashOperation::update);
  ASSERT_FALSE(after_moves.empty());
  pc.put_back();
  ASSERT_EQ(run_helper(pc, "update", "--die-before-call", after_moves.front() + 1).code, 128 + 9);
  pc.keep_snapshot();
  const std::string note = note_of(pc.root).string();
  const auto writes_note = [&](const std::string& call) { return call == "write " + note; };
  const long second_note = nth_call(calls_made(pc, "settle"), writes_note, 2);
  ASSERT_GT(second_note, 0) << "settling notes the temporary files, then the file it moves away";
  pc.restore(pc.snapshot);
  ASSERT_EQ(run_helper(pc, "settle", "--die-before-call", second_note).code, 128 + 9);
  const fs::path settled_once = keep_copy(pc, "settled-once");
  const long after_rewrite = nth_call(calls_made(pc, "settle"), [&](const std::string& call) {
    return call.starts_with("rename") && call.ends_with(" -> " + note);
  });
  ASSERT_GT(after_rewrite, 0) << "the next settling rewrites the note";
  for (int game = 0; game < 2; ++game) {
    SCOPED_TRACE(GAME_FILES[game]);
    pc.restore(settled_once);
    const HelperEnd cut = run_helper(pc, "settle", "--power-cut-before-call", after_rewrite + 1);
    ASSERT_EQ(cut.code, 128 + 9) << "settling was to be cut off before " << cut.call;
    keep_what_was_on_disk(cut, tally_of(pc.root), std::nullopt);
    Judging judging{.may_tell = true};
    make_game_files(pc.root, CrashOperation::update, game, judging);
    ASSERT_FALSE(judging.theirs.empty()) << "the game makes files where the update adds them";
    expect_whole_and_going_on(pc, CrashOperation::update, judging);
    if (HasFailure()) return;
  }
}

// An update cut off with every file moved in, and a settling killed once it
// had moved them away from their names to judge them, before it noted them.
// The next settling notes what stands at those names before anything of
// them changes; that noting fails once (EIO, a failing disk): it says so,
// leaves them where they stand and keeps its journal. The game then makes
// its files at the names the update adds, and the settling after notes
// what stands at the names first: each of the game's files stays the game's.
TEST(CrashCases, WhatSettlingCantNoteAtTheNamesItJudgesUnderWaitsForTheNext) {
  const Prepared pc(CrashOperation::update);
  const long record = before_the_record(pc);
  ASSERT_GT(record, 0);
  pc.put_back();
  ASSERT_EQ(run_helper(pc, "update", "--die-before-call", record).code, 128 + 9);
  pc.keep_snapshot();
  const std::string room = "unlinkat " + room_of(pc.root).string();
  const long note_given_room =
      nth_call(calls_made(pc, "settle"), [&](const std::string& call) { return call == room; });
  ASSERT_GT(note_given_room, 0) << "settling gives the room back before its note";
  pc.restore(pc.snapshot);
  ASSERT_EQ(run_helper(pc, "settle", "--die-before-call", note_given_room).code, 128 + 9);
  const fs::path moved_away = keep_copy(pc, "moved-away");
  const std::string note = note_of(pc.root).string();
  const long noting =
      nth_call(calls_made(pc, "settle", true), [&](const std::string& call) { return call == "write " + note; });
  ASSERT_GT(noting, 0) << "the next settling notes what stands at the names it judges under";
  for (int game = 0; game < 2; ++game) {
    SCOPED_TRACE(GAME_FILES[game]);
    pc.restore(moved_away);
    const HelperEnd failed = run_helper(pc, "settle", "--fail-any-call", noting, {"EIO"});
    EXPECT_EQ(failed.code, 1) << failed.lines;
    EXPECT_EQ(failed.error, note + ": Input/output error (os error 5)");
    EXPECT_TRUE(fs::exists(journal_of(pc.root))) << "left to the next settling";
    Judging judging{.may_tell = true};
    make_game_files(pc.root, CrashOperation::update, game, judging);
    ASSERT_FALSE(judging.theirs.empty()) << "the game makes files where the update adds them";
    expect_whole_and_going_on(pc, CrashOperation::update, judging);
    if (HasFailure()) return;
  }
}

// An install and an update cut off (killed just after the first file moved
// into place, and with every file moved in) and then settled while the
// packages folder is read-only: the system refuses settling the making of
// its note there (and the giving back of the note's room). Settling says so
// at the note's own name, where the player can look (the temporary name it
// is made under never stands), and keeps its journal; settled once the
// folder can be written again, the PC is whole.
TEST(CrashCases, ANoteSettlingCantMakeIsToldAtItsOwnName) {
  for (const CrashOperation operation : {CrashOperation::install, CrashOperation::update}) {
    const Prepared pc(operation);
    const std::vector<long> after_moves = tally_writes_after_moves(pc, operation);
    ASSERT_FALSE(after_moves.empty());
    const long record = before_the_record(pc, operation);
    ASSERT_GT(record, 0);
    const std::string note = note_of(pc.root).string();
    for (const long cut : {after_moves.front() + 1, record}) {
      SCOPED_TRACE(std::string(crash_operation_word(operation)) + " cut before call " + std::to_string(cut));
      pc.put_back();
      ASSERT_EQ(run_helper(pc, crash_operation_word(operation), "--die-before-call", cut).code, 128 + 9);
      const HelperEnd settled =
          run_helper(pc, "settle", "--fail-matching", 0,
                     {"EACCES", "openat " + note + ".tmp-*", "unlinkat " + room_of(pc.root).string()});
      EXPECT_EQ(settled.code, 1) << settled.lines;
      EXPECT_EQ(settled.error, note + ": Permission denied (os error 13)");
      EXPECT_TRUE(fs::exists(journal_of(pc.root))) << "left to the next settling";
      expect_whole_and_going_on(pc, operation, {});
      if (HasFailure()) return;
    }
  }
}

// An update cut off as by a power cut just after it moved its first file
// into place (that file, not on disk yet, emptied), and a settling killed
// just after it moved the file away from its name to judge it: the empty
// file standing there is the update's, and the next settling deletes it,
// version 1 whole without a word.
TEST(CrashCases, AnEmptyFileWhereSettlingJudgesIsTheInstalls) {
  const Prepared pc(CrashOperation::update);
  const std::vector<long> after_moves = tally_writes_after_moves(pc, CrashOperation::update);
  ASSERT_FALSE(after_moves.empty());
  pc.put_back();
  const HelperEnd cut = run_helper(pc, "update", "--power-cut-before-call", after_moves.front() + 1);
  ASSERT_EQ(cut.code, 128 + 9);
  keep_what_was_on_disk(cut, tally_of(pc.root), std::nullopt);
  pc.keep_snapshot();
  const std::vector<std::string> calls = calls_made(pc, "settle");
  const long moved = nth_call(calls, [&](const std::string& call) { return moves_to_spare(pc.root, call); });
  ASSERT_GT(moved, 0) << "settling moves the file the update moved in away from its name";
  const std::string& call = calls[static_cast<std::size_t>(moved) - 1];
  const fs::path spare = call.substr(call.find(" -> ") + 4);
  pc.restore(pc.snapshot);
  ASSERT_EQ(run_helper(pc, "settle", "--die-before-call", moved + 1).code, 128 + 9);
  ASSERT_TRUE(fs::is_regular_file(spare));
  ASSERT_EQ(fs::file_size(spare), 0u) << "the power cut emptied what the update moved in";
  expect_whole_and_going_on(pc, CrashOperation::update, {});
}

// A fresh install taken back, by settling (the install killed with every
// file moved in) or by the install itself (the move of a file into place
// refused), where the folder `addons/hud/ui` it made stays: the system
// refusing to remove it while it stands empty (EACCES), or refusing that
// too (EIO) while the look at whether it stands empty fails. The folder is
// told once, with the system's reason, on settling's line or on the
// failure's, and the journal is finished all the same.
TEST(CrashCases, AFolderATakeBackLeavesIsToldOnItsLine) {
  const Prepared pc(CrashOperation::install);
  const long record = before_the_record(pc, CrashOperation::install);
  ASSERT_GT(record, 0);
  const content::ContentDirs dirs = crash_dirs(pc.root);
  const fs::path ui = dirs.addons / "hud" / "ui";
  const std::string crane = (dirs.devices / "crane.lua").string();
  const std::string refused = format(content::EMPTY_FOLDER_STAYS, path_text(ui), "Permission denied (os error 13)");
  const std::string unseen = format(content::FOLDER_UNSEEN_STAYS, path_text(ui), "Input/output error (os error 5)");
  struct Case {
    bool settled;  // else taken back by the install as it fails
    const char* error;
    std::vector<std::string> failing;
    std::string told;
  };
  const Case cases[] = {
      {true, "EACCES", {"unlinkat " + ui.string()}, refused},
      {true, "EIO", {"unlinkat " + ui.string(), "fdopendir " + ui.string()}, unseen},
      {false, "EACCES", {"unlinkat " + ui.string(), "renameat2 " + crane + ".tmp-*"}, refused},
      {false, "EIO", {"unlinkat " + ui.string(), "fdopendir " + ui.string(), "renameat2 " + crane + ".tmp-*"}, unseen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.settled ? "settled" : "failed") + ", " + c.error);
    pc.put_back();
    std::vector<std::string> more = {c.error};
    more.insert(more.end(), c.failing.begin(), c.failing.end());
    std::string said;
    if (c.settled) {
      ASSERT_EQ(run_helper(pc, "install", "--die-before-call", record).code, 128 + 9);
      const HelperEnd settled = run_helper(pc, "settle", "--fail-matching", 0, more);
      EXPECT_EQ(settled.code, 1) << "settling says what stays";
      said = settled.error;
    } else {
      const HelperEnd failed = run_helper(pc, "install", "--fail-matching", 0, more);
      ASSERT_EQ(failed.code, 1) << failed.lines;
      EXPECT_TRUE(failed.error.starts_with(path_text(dirs.devices / "crane.lua") + ": ")) << failed.error;
      EXPECT_EQ(failed.error.find(LEFT_TO_SETTLE), std::string::npos) << "taken back whole: " << failed.error;
      said = failed.error;
    }
    EXPECT_EQ(said.find('\n'), std::string::npos) << "one line: " << said;
    const std::size_t told = said.find(c.told);
    EXPECT_NE(told, std::string::npos) << said;
    EXPECT_EQ(said.find(c.told, told + 1), std::string::npos) << "told once: " << said;
    EXPECT_FALSE(fs::exists(journal_of(pc.root))) << "finished, journal and all";
    EXPECT_TRUE(fs::is_directory(ui));
    const auto problems =
        crash_pc_problems(pc.root, CrashOperation::install, {.as_it_stands = true, .kept_empty = {ui}});
    EXPECT_TRUE(problems.empty()) << joined(problems);
    expect_whole_and_going_on(pc, CrashOperation::install, {.kept_empty = {ui}});
    if (HasFailure()) return;
  }
}

// An install whose move of a file into place the system refuses, and a
// removal whose move of a file aside it refuses (EACCES), each then refused
// the removal of its journal (or of the install's tally, which goes before
// it): the failure says on its one line that it is left to the next
// settling, which takes the install back (or carries the removal to its
// end) whole.
TEST(CrashCases, AFailureWhoseJournalStaysSaysSoOnItsLine) {
  constexpr std::string_view REFUSED = ": Permission denied (os error 13)";
  for (const auto& [operation, side] :
       {std::tuple{CrashOperation::install, ".journal"}, std::tuple{CrashOperation::install, ".journal.made"},
        std::tuple{CrashOperation::remove, ".journal"}}) {
    SCOPED_TRACE(std::string(crash_operation_word(operation)) + ", " + side);
    const Prepared pc(operation);
    pc.put_back();
    const content::ContentDirs dirs = crash_dirs(pc.root);
    const fs::path crane = dirs.devices / "crane.lua";
    const fs::path stays = dirs.record.string() + side;
    const bool install = operation == CrashOperation::install;
    const std::string move = "renameat2 " + crane.string() + (install ? ".tmp-*" : " -> *");
    const HelperEnd end = run_helper(pc, crash_operation_word(operation), "--fail-matching", 0,
                                     {"EACCES", move, "unlinkat " + stays.string()});
    ASSERT_EQ(end.code, 1) << end.lines;
    const std::string why = path_text(crane) + std::string(REFUSED);
    EXPECT_EQ(end.error, install ? format(content::FAILED_LEFT_TO_SETTLE, why, path_text(stays) + std::string(REFUSED))
                                 : format(content::REMOVAL_FAILED_LEFT_TO_SETTLE, why));
    EXPECT_TRUE(fs::exists(journal_of(pc.root))) << "left to the next settling";
    expect_whole_and_going_on(pc, operation, {});
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace korvex_content::testing
