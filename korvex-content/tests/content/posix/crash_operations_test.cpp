// The crash explorer over a small package that changes shape both ways,
// shares a file byte for byte between its versions, drops an item and
// folders and holds names of 255 bytes (crash_explorer.hpp): a fresh
// install, an update over the player's changes, a reinstall of the version
// installed, a rollback and a removal, each killed before every one of its
// file calls (the update also with the game's files made at the names it
// adds), with names planted at each write of its tally just after it moved a
// file into place, and broken in on in every other way at a sample of its
// calls drawn from a seed the failure names (the whole space with
// KORVEX_CRASH_EXPLORE=all). Each operation runs in a real process (the
// helper) so that the kill is real.
#include <gtest/gtest.h>

#include "content/posix/crash_explorer.hpp"

namespace korvex_content::testing {
namespace {

class CrashExplorer : public ::testing::TestWithParam<CrashOperation> {};

// Killed before each of its file calls in turn: settled, one version is
// whole with nothing of the operation's left, no journal set aside, and
// the operation run again and a removal go through. Then killed at each
// write of its tally just after it moved a file into place (where the
// tally counts that file as made and not placed), with someone else's file
// put at every free name its journal gives: each stays as it is.
TEST_P(CrashExplorer, AKillBeforeEveryFileCallSettlesToOneVersionWhole) { kill_before_every_call(GetParam()); }

// The other ways at a sample of its calls: a power cut (the files not yet on
// disk emptied, the tally cut to a length it may keep), settling killed
// before one of its own calls and run again, the player's writes (while the
// operation runs, and while settling runs), a full disk, names planted, a
// call of settling failing once. With KORVEX_CRASH_EXPLORE=all, every way
// at every call (every length of the tally, every call of settling's,
// every edit and error).
TEST_P(CrashExplorer, EveryOtherWayAtASampleOfItsCalls) { every_other_way_at_a_sample(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Operations, CrashExplorer,
                         ::testing::Values(CrashOperation::install, CrashOperation::update, CrashOperation::reinstall,
                                           CrashOperation::rollback, CrashOperation::remove),
                         crash_test_name);

}  // namespace
}  // namespace korvex_content::testing
