// Installs cut off where a kill at a chosen change can't show it: a power
// cut that leaves the tally of an install shorter than what it did (its
// bytes are added without waiting for the disk, while the journal and the
// moves are on disk), and kills at random moments of installs, updates and
// removals of a package of many files, mid-write too. Once settled, one
// version is whole and nothing of the install's is left. Each operation
// runs in a real process (the helper) so that the kill is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <thread>

#include "content/posix/crash_pc.hpp"
#include "helper/install_crash.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_content::testing {
namespace {

using namespace std::chrono_literals;

class InstallTallyCut : public ::testing::TestWithParam<CrashOperation> {};

// An install (a fresh one, an update over the player's changes, a rollback)
// killed at each change in turn, then its tally cut short, as a power cut
// can leave it (its bytes are added without waiting for the disk, while the
// journal and the moves are on disk): to every length below what it counts,
// and gone. Settling goes by what stands, and leaves one version whole, with
// no file of the install's left.
TEST_P(InstallTallyCut, SettlesToOneVersionWhole) {
  const CrashOperation operation = GetParam();
  const Prepared pc(operation);
  const fs::path& root = pc.root;
  const fs::path killed = korvex_testing::scratch_folder("install-crash-killed");
  std::size_t cut = 0;
  at_each_kill_with_a_tally(pc, operation, [&](const JournalNames&, std::size_t counted) {
    fs::remove_all(killed);
    fs::copy(root, killed, fs::copy_options::recursive);
    // Every length below the count, and none at all (-1).
    for (long length = -1; length < static_cast<long>(counted); ++length) {
      SCOPED_TRACE("the tally cut to " + (length < 0 ? std::string("nothing") : std::to_string(length)) + " of " +
                   std::to_string(counted));
      fs::remove_all(root);
      fs::copy(killed, root, fs::copy_options::recursive);
      if (length < 0) {
        fs::remove(tally_of(root));
      } else {
        fs::resize_file(tally_of(root), static_cast<std::uintmax_t>(length));
      }
      ++cut;
      expect_settled_whole(root, operation);
      if (::testing::Test::HasFailure()) return;
    }
  });
  fs::remove_all(killed);
  EXPECT_GT(cut, 0u);
}

INSTANTIATE_TEST_SUITE_P(Installs, InstallTallyCut,
                         ::testing::Values(CrashOperation::install, CrashOperation::update_changed,
                                           CrashOperation::rollback),
                         crash_test_name);

// Installs, updates and removals of a package of many files killed at
// random moments while they run (mid-write too, not only between changes):
// once settled, record and files agree and nothing of the install's is left
// (no temporary file, old copy or empty folder). The moments are drawn from
// a seed the failure names.
class InstallKilledAnytime : public ::testing::TestWithParam<CrashOperation> {};

TEST_P(InstallKilledAnytime, LeavesNothingOfItsOwnOnceSettled) {
  const CrashOperation operation = GetParam();
  const Prepared pc(operation);
  const fs::path journal = crash_dirs(pc.root).record.string() + ".journal";
  // From the journal's first appearance to the end of the operation, in a
  // run of its own.
  const auto run = [&](std::optional<std::chrono::microseconds> kill_after) -> std::chrono::microseconds {
    pc.put_back();
    auto child = korvex_testing::ChildProcess::start(
        korvex_testing::sibling_program("korvex_install_crash_helper"),
        {pc.root.string(), std::string(crash_operation_word(operation)), "--run", "0"});
    EXPECT_TRUE(child) << child.error();
    if (!child) return {};
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::optional<int> code;
    while (!fs::exists(fs::symlink_status(journal)) && !(code = child->wait_for(0ms)) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50us);
    }
    const auto began = std::chrono::steady_clock::now();
    if (kill_after && !code) {
      std::this_thread::sleep_for(*kill_after);
      child->kill();
    }
    if (!code) code = child->wait_for(60s);
    EXPECT_TRUE(code);
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - began);
  };
  const auto whole = run(std::nullopt);
  EXPECT_TRUE(crash_pc_problems(pc.root, operation).empty()) << joined(crash_pc_problems(pc.root, operation));
  const unsigned seed = std::random_device{}();
  std::mt19937 moments(seed);
  std::uniform_int_distribution<long> within(0, static_cast<long>(whole.count()));
  constexpr int KILLS = 16;
  for (int kill = 0; kill < KILLS; ++kill) {
    const std::chrono::microseconds after(within(moments));
    SCOPED_TRACE(std::string(crash_operation_word(operation)) + " killed " + std::to_string(after.count()) +
                 " us after its journal (seed " + std::to_string(seed) + ", kill " + std::to_string(kill) + ")");
    run(after);
    const auto problems = crash_pc_problems(pc.root, operation);
    EXPECT_TRUE(problems.empty()) << joined(problems);
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(ManyFiles, InstallKilledAnytime,
                         ::testing::Values(CrashOperation::big_install, CrashOperation::big_update,
                                           CrashOperation::big_remove),
                         crash_test_name);

}  // namespace
}  // namespace korvex_content::testing
