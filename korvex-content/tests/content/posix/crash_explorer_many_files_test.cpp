// The crash explorer over a package of many files (crash_explorer.hpp): an
// install, an update and a removal of 1,501 files in 30 folders, killed,
// cut off by a power cut, with settling killed too (or cut off as by a power
// cut) or failing once, and written to by the player (while the operation
// runs and while settling runs), each before a file call drawn from a seed
// the failure names (the
// whole space with KORVEX_CRASH_EXPLORE=all, which takes hours). Each
// operation runs in a real process (the helper) so that the kill is real.
#include <gtest/gtest.h>

#include <iostream>
#include <vector>

#include "content/posix/crash_explorer.hpp"

namespace korvex_content::testing {
namespace {

struct Sampled {
  Way way;
  std::size_t count;  // cases of that way in the test command
};

class CrashExplorerManyFiles : public ::testing::TestWithParam<CrashOperation> {};

TEST_P(CrashExplorerManyFiles, EveryWayAtASampleOfItsCalls) {
  const CrashOperation operation = GetParam();
  const Prepared pc(operation);
  const long calls = calls_of(pc, crash_operation_word(operation));
  ASSERT_GT(calls, static_cast<long>(BIG_FILES));
  const bool all = explore_all();
  const unsigned seed = crash_seed();
  std::mt19937 draw(seed);
  std::vector<Sampled> ways = {{Way::kill, 4},      {Way::power_cut, 2},    {Way::settle, 1},
                               {Way::full_disk, 1}, {Way::settle_fault, 1}, {Way::settle_cut, 1}};
  if (!edited_files(fs::path("/"), operation).empty()) {
    ways.push_back({Way::edit, 1});
    ways.push_back({Way::settle_edit, 1});
  }
  std::size_t cases = 0;
  for (const auto& [way, count] : ways) {
    const long runs = all ? calls : static_cast<long>(count);
    for (long n = 1; n <= runs; ++n) {
      const long at = all ? n : std::uniform_int_distribution<long>(1, calls)(draw);
      std::optional<long> sub;
      // A power cut leaves the tally as it may: every length of it kept, in
      // the whole space.
      if (way == Way::power_cut && !all) sub = std::uniform_int_distribution<long>(-1, 2 * calls)(draw);
      if ((way == Way::settle || way == Way::settle_fault || way == Way::settle_edit || way == Way::settle_cut) &&
          !all) {
        sub = std::uniform_int_distribution<long>(1, 1 << 20)(draw);
      }
      const int variant = std::uniform_int_distribution<int>(0, variants_of(way) - 1)(draw);
      explore(pc, operation, {way, at, sub, variant}, seed);
      ++cases;
      if (HasFailure()) return;
    }
  }
  std::cout << crash_operation_word(operation) << ": " << cases << " cases over " << calls << " file calls (seed "
            << seed << (all ? ", the whole space" : "") << ")\n";
}

INSTANTIATE_TEST_SUITE_P(ManyFiles, CrashExplorerManyFiles,
                         ::testing::Values(CrashOperation::big_install, CrashOperation::big_update,
                                           CrashOperation::big_remove),
                         crash_test_name);

}  // namespace
}  // namespace korvex_content::testing
