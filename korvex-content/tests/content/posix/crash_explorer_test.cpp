// The crash explorer over a small package that changes shape both ways,
// shares a file byte for byte between its versions, drops an item and
// folders and holds names of 255 bytes (crash_explorer.hpp): a fresh
// install, an update over the player's changes, a reinstall of the version
// installed, a rollback and a removal, each killed before every one of its
// file calls, and broken in on in every other way at a sample of its calls
// drawn from a seed the failure names (the whole space with
// KORVEX_CRASH_EXPLORE=all). Each operation runs in a real process (the
// helper) so that the kill is real.
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <tuple>
#include <vector>

#include "content/posix/crash_explorer.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::testing {
namespace {

using korvex_records::format;

// PCs worked on at once (most of a case's time goes to starting the helper
// and waiting for the disk).
constexpr std::size_t PCS = 4;
// The cases of the other ways the test command runs for each operation.
constexpr std::size_t SAMPLED = 36;
// The most a tally counts for the small package: every change before the
// record (each file set aside, made and moved).
constexpr long MOST_TALLY = 64;

struct Case {
  Way way;
  long at;
  std::optional<long> sub;
};

// Runs the cases over PCS PCs at once, each prepared for the operation.
void run_cases(CrashOperation operation, const std::vector<Case>& cases, unsigned seed) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t worker = 0; worker < std::min(PCS, cases.size()); ++worker) {
    workers.emplace_back([&] {
      const Prepared pc(operation);
      for (std::size_t index = next++; index < cases.size(); index = next++) {
        const Case& c = cases[index];
        explore(pc, operation, c.way, c.at, c.sub, seed);
        if (::testing::Test::HasFatalFailure()) return;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// How many file calls the operation makes, on a PC of its own.
long calls_of_operation(CrashOperation operation) {
  const Prepared counting(operation);
  return calls_of(counting, crash_operation_word(operation));
}

class CrashExplorer : public ::testing::TestWithParam<CrashOperation> {};

// Killed before each of its file calls in turn: settled, one version is
// whole with nothing of the operation's left, no journal set aside, and
// the operation run again and a removal go through.
TEST_P(CrashExplorer, AKillBeforeEveryFileCallSettlesToOneVersionWhole) {
  const CrashOperation operation = GetParam();
  const long calls = calls_of_operation(operation);
  ASSERT_GT(calls, 20);
  std::vector<Case> cases;
  for (long at = 1; at <= calls; ++at) cases.push_back({Way::kill, at, std::nullopt});
  run_cases(operation, cases, 0);
  std::cout << crash_operation_word(operation) << ": killed before each of its " << calls << " file calls\n";
}

// The other ways at a sample of its calls: a power cut (the files not yet on
// disk emptied, the tally cut to a length it may keep), settling killed
// before one of its own calls and run again, the player's edit, a full
// disk, names planted. With KORVEX_CRASH_EXPLORE=all, every way at every
// call (every length of the tally, every call of settling's).
TEST_P(CrashExplorer, EveryOtherWayAtASampleOfItsCalls) {
  const CrashOperation operation = GetParam();
  const long calls = calls_of_operation(operation);
  ASSERT_GT(calls, 20);
  const bool all = explore_all();
  const unsigned seed = crash_seed();
  std::vector<Way> ways = {Way::power_cut, Way::settle, Way::full_disk, Way::planted};
  if (!edited_files(fs::path("/"), operation).empty()) ways.push_back(Way::edit);
  std::vector<Case> cases;
  if (all) {
    for (long at = 1; at <= calls; ++at) {
      for (Way way : ways) {
        if (way == Way::power_cut) {
          for (long length = -1; length <= MOST_TALLY; ++length) cases.push_back({way, at, length});
        } else {
          cases.push_back({way, at, std::nullopt});
        }
      }
    }
  } else {
    std::mt19937 draw(seed);
    for (std::size_t n = 0; n < SAMPLED; ++n) {
      const Way way = ways[n % ways.size()];
      const long at = std::uniform_int_distribution<long>(1, calls)(draw);
      std::optional<long> sub;
      if (way == Way::power_cut) sub = std::uniform_int_distribution<long>(-1, MOST_TALLY)(draw);
      if (way == Way::settle) sub = std::uniform_int_distribution<long>(1, 1 << 20)(draw);
      cases.push_back({way, at, sub});
    }
  }
  run_cases(operation, cases, seed);
  std::cout << crash_operation_word(operation) << ": " << cases.size() << " cases of " << ways.size() << " ways over "
            << calls << " file calls (seed " << seed << (all ? ", the whole space" : "") << ")\n";
}

// The call before which an install (an update unless told) has moved every
// file into place and flushed them, and is about to write the record (the
// first call of its write, found from the end).
long before_the_record(const Prepared& pc, CrashOperation operation = CrashOperation::update) {
  const std::string word(crash_operation_word(operation));
  const long calls = calls_of(pc, word);
  for (long at = calls; at > 0; --at) {
    pc.put_back();
    const HelperEnd end = run_helper(pc, word, "--die-before-call", at);
    if (end.call.starts_with("open") && end.call.find("installed.toml.tmp-") != std::string::npos &&
        end.call.find("journal") == std::string::npos) {
      return at;
    }
  }
  ADD_FAILURE() << "no call of the " << word << " writes the record";
  return 0;
}

// The calls just after an install moved its last `moves` files into place:
// back from its record, past the flush and each move and its count.
std::vector<long> just_after_last_moves(const Prepared& pc, CrashOperation operation, long record, std::size_t moves) {
  const std::string word(crash_operation_word(operation));
  std::vector<long> after;
  for (long at = record - 1; at > 0 && after.size() < moves; --at) {
    pc.put_back();
    const std::string call = run_helper(pc, word, "--die-before-call", at).call;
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
    explore(pc, CrashOperation::reinstall, Way::edit, at, std::nullopt, 0);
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
  explore(pc, CrashOperation::update, Way::settle, at, std::nullopt, 0);
}

// The same update, and then the file the update turned a folder into holds
// the player's bytes (or nothing, as a power cut leaves a file): the folder
// can't be made again for the files set aside from it. Settling puts back
// all else, sets the journal aside and says what is where; a reader that
// shows the packages says it too; and every later operation goes through.
// Holding nothing, it is the update's, and version 1 comes back whole.
TEST(CrashCases, ASettleThatCantFinishSaysWhatIsWhereAndBlocksNothing) {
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
      expect_whole_and_going_on(pc, CrashOperation::update, {}, false);
      continue;
    }
    ASSERT_TRUE(told);
    EXPECT_NE(told->find("couldn't be taken back whole"), std::string::npos) << *told;
    EXPECT_NE(told->find(format(content::FOLDER_NOT_MADE_AGAIN, korvex_platform::files::path_text(form / "deep"))),
              std::string::npos)
        << *told;
    EXPECT_NE(told->find("where something else stands now"), std::string::npos) << *told;
    EXPECT_EQ(read_text(form), bytes);
    EXPECT_FALSE(fs::exists(journal_of(pc.root)));
    // Every later operation goes through.
    fs::remove(form);
    for (const auto& entry : fs::directory_iterator(dirs.addons / "hud")) {
      if (entry.path().filename().string().starts_with("a.lua.old.tmp-")) {
        EXPECT_EQ(read_text(entry.path()), "-- form, a folder in 1") << "what was set aside, named";
        fs::remove(entry.path());
      }
    }
    auto updated = run_crash_operation(pc.root, CrashOperation::update);
    ASSERT_TRUE(updated) << updated.error();
    auto rolled = content::rollback(CRASH_PACKAGE, dirs);
    ASSERT_TRUE(rolled) << rolled.error();
    auto removed = content::uninstall(CRASH_PACKAGE, dirs);
    ASSERT_TRUE(removed) << removed.error();
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, CrashExplorer,
                         ::testing::Values(CrashOperation::install, CrashOperation::update, CrashOperation::reinstall,
                                           CrashOperation::rollback, CrashOperation::remove),
                         crash_test_name);

}  // namespace
}  // namespace korvex_content::testing
