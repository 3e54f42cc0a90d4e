// The crash explorer (crash_explorer.hpp) over an install, an update and a
// removal of its small package beside another installed package whose
// items are named as its own but for letter case (addons/HUD beside
// addons/hud, scenarios/Castle.toml and its picture beside castle.toml,
// devices/Crane.lua beside crane.lua) or for a letter that only looks alike
// (the Kelvin sign for K, İ for I): on a system whose names tell them apart,
// two packages' own. Each operation is killed before every one of its file
// calls and broken in on in every other way at a sample of them, as the
// small package alone is, and settles as it does: a cut install taken back,
// a cut update finished or taken back, a cut removal finished, nothing left
// under a temporary name; the other package stays listed as it was, every
// file of it untouched.
#include <gtest/gtest.h>

#include "content/posix/crash_explorer.hpp"

namespace korvex_content::testing {
namespace {

class CrashTwins : public ::testing::TestWithParam<CrashOperation> {};

TEST_P(CrashTwins, AKillBeforeEveryFileCallSettlesToOneVersionWhole) { kill_before_every_call(GetParam()); }

TEST_P(CrashTwins, EveryOtherWayAtASampleOfItsCalls) { every_other_way_at_a_sample(GetParam()); }

INSTANTIATE_TEST_SUITE_P(CaseTwins, CrashTwins,
                         ::testing::Values(CrashOperation::twin_install, CrashOperation::twin_update,
                                           CrashOperation::twin_remove),
                         crash_test_name);

}  // namespace
}  // namespace korvex_content::testing
