// A setup broken off at every change it makes, by a kill or by a full disk:
// undo must then give back the game folder exactly as it was, byte for byte
// with no file or folder more or less (no temporary file either), and leave
// no journal or backup, nothing outside the game's folder touched. Each
// run is a real process (the helper) so that the kill is real.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "korvex/core/setup/run.hpp"
#include "korvex/core/setup/undo.hpp"
#include "korvex/testing/folder_tree.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"
#include "setup/helper/crash_fixture.hpp"

namespace korvex_core::setup {
namespace {

namespace fs = std::filesystem;
using korvex_testing::folder_tree;
using namespace std::chrono_literals;

// How many changes the whole setup makes, counted on a run of its own.
long changes_of_a_whole_run() {
  const fs::path root = korvex_testing::scratch_folder("crash-count");
  testing::make_crash_fixture(root);
  long count = 0;
  auto journal = run_recipe("crash", testing::crash_recipe(), testing::crash_placeholders(root), process_variable,
                            testing::crash_setup_folder(root), [&] { ++count; });
  EXPECT_TRUE(journal) << journal.error();
  return count;
}

// Runs the helper on a fresh fixture, breaks the run off at change `at`,
// optionally runs the setup again to its end, undoes, and compares.
void break_off_and_undo(const char* mode, long at, bool run_again) {
  SCOPED_TRACE(std::string(mode) + " " + std::to_string(at) + (run_again ? " then a whole run" : ""));
  const fs::path root = korvex_testing::scratch_folder("crash");
  testing::make_crash_fixture(root);
  const auto before = folder_tree(root / "game");
  const auto router_before = folder_tree(root / "router");
  auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_setup_crash_helper"),
                                                   {root.string(), mode, std::to_string(at)});
  ASSERT_TRUE(child) << child.error();
  const auto code = child->wait_for(60s);
  ASSERT_TRUE(code);
  if (std::string(mode) == "--die-at") {
    EXPECT_EQ(*code, 128 + 9) << "the helper was to die at this change";
  } else {
    EXPECT_EQ(*code, 1) << "a full disk fails the run";
  }
  if (run_again) {
    auto again = run_recipe("crash", testing::crash_recipe(), testing::crash_placeholders(root), process_variable,
                            testing::crash_setup_folder(root));
    ASSERT_TRUE(again) << again.error();
    EXPECT_NE(folder_tree(root / "game"), before);
  }
  auto problems = undo("crash", root / "setup", testing::found_at(root / "game"));
  if (problems) {
    EXPECT_TRUE(problems->empty()) << problems->front();
  } else {
    // Broken off before its first record: there is nothing to undo.
    EXPECT_EQ(problems.error(), "Korvex didn't set up `crash` (no journal), so there's nothing to undo");
  }
  EXPECT_EQ(folder_tree(root / "game"), before);
  // Nothing outside the game's folder and the setup's own was touched.
  EXPECT_EQ(folder_tree(root / "router"), router_before);
  for (const auto& entry : fs::directory_iterator(root)) {
    const auto name = entry.path().filename();
    EXPECT_TRUE(name == "game" || name == "router" || name == "setup") << entry.path();
  }
  EXPECT_FALSE(fs::exists(testing::crash_setup_folder(root) / "journal.toml"));
  EXPECT_FALSE(fs::exists(testing::crash_setup_folder(root) / "backups"));
}

TEST(SetupCrash, UndoAfterAKillAtEveryChangeGivesTheGameFolderBack) {
  const long changes = changes_of_a_whole_run();
  ASSERT_GT(changes, 8);
  for (long at = 1; at <= changes; ++at) {
    break_off_and_undo("--die-at", at, false);
    break_off_and_undo("--die-at", at, true);
  }
}

TEST(SetupCrash, UndoAfterAFullDiskAtEveryChangeGivesTheGameFolderBack) {
  const long changes = changes_of_a_whole_run();
  for (long at = 1; at <= changes; ++at) break_off_and_undo("--fail-at", at, false);
}

}  // namespace
}  // namespace korvex_core::setup
