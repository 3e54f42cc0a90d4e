// Installs, removals and roll-backs broken off at every change they make, by
// a kill or by a full disk: whatever the moment, installed.toml and the
// content folders must agree once the record is read again (the package
// wholly installed and recorded, or wholly absent and unrecorded, with no
// journal, temporary file or stray file left and nothing outside the
// folders touched; an update or a rollback leaves the old version or the
// new one, never neither, and the files the player changed or added keep
// their bytes), and a second run followed by a removal must work and leave
// the folders empty but for the player's files. A file someone puts at a
// name an install killed half-way hadn't made yet, or had let go of, stays;
// and a change it made but hadn't counted yet is judged by what stands. Each
// operation runs in a real process (the helper) so that the kill is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "content/posix/crash_pc.hpp"
#include "helper/install_crash.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_content::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void break_off(const Prepared& pc, CrashOperation operation, const char* mode, long at) {
  SCOPED_TRACE(std::string(crash_operation_word(operation)) + " " + mode + " " + std::to_string(at));
  pc.put_back();
  const fs::path& root = pc.root;
  auto child = korvex_testing::ChildProcess::start(
      korvex_testing::sibling_program("korvex_install_crash_helper"),
      {root.string(), std::string(crash_operation_word(operation)), mode, std::to_string(at)});
  ASSERT_TRUE(child) << child.error();
  const auto code = child->wait_for(60s);
  ASSERT_TRUE(code);
  if (std::string(mode) == "--die-at") {
    EXPECT_EQ(*code, 128 + 9) << "the helper was to die at this change";
  } else {
    // A full disk fails the operation, unless all that is left to do writes
    // nothing (deletions, the journal's removal).
    EXPECT_TRUE(*code == 0 || *code == 1) << *code;
  }
  const auto problems = crash_pc_problems(root, operation);
  EXPECT_TRUE(problems.empty()) << joined(problems);

  // A second run works from whatever state the first left.
  const auto version = installed_version(root);
  if (operation != CrashOperation::install && operation != CrashOperation::remove) {
    EXPECT_TRUE(version) << "an update or a rollback left neither version installed";
  }
  korvex::Result<content::MessageLines, std::string> again = content::MessageLines{};
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::reinstall:
    case CrashOperation::update_changed:
    case CrashOperation::big_install:
    case CrashOperation::big_update: again = run_crash_operation(root, operation); break;
    case CrashOperation::remove:
    case CrashOperation::big_remove:
      if (version) again = run_crash_operation(root, operation);
      break;
    case CrashOperation::rollback:
      if (version == "2") again = run_crash_operation(root, operation);
      break;
  }
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(crash_pc_problems(root, operation).empty()) << joined(crash_pc_problems(root, operation));
  if (operation == CrashOperation::rollback) {
    EXPECT_EQ(installed_version(root), "1");
  }

  // And the removal takes every file back out.
  if (installed_version(root)) {
    auto removed = content::uninstall(CRASH_PACKAGE, crash_dirs(root));
    ASSERT_TRUE(removed) << removed.error();
  }
  EXPECT_TRUE(crash_pc_problems(root, operation).empty()) << joined(crash_pc_problems(root, operation));
  if (operation != CrashOperation::update_changed) {
    const content::ContentDirs dirs = crash_dirs(root);
    for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices}) {
      EXPECT_TRUE(fs::is_empty(folder)) << folder;
    }
  }
}

class InstallCrashPlanted : public ::testing::TestWithParam<CrashOperation> {};

// An install (a fresh one, an update over the player's changes, a
// rollback) killed at each change in turn; then someone puts a file at every
// name its journal names where nothing stands: a temporary name it hadn't
// made yet or had moved into place, the name of a copy it hadn't set aside
// yet or had deleted once recorded. Settling leaves every such file as it
// is, and the record and the folders agree.
TEST_P(InstallCrashPlanted, AFileAtANameTheInstallHadntMadeOrHadLetGoOfStays) {
  const CrashOperation operation = GetParam();
  const long changes = changes_of(operation);
  const Prepared pc(operation);
  const fs::path& root = pc.root;
  std::size_t planted_at_all = 0;
  std::size_t planted_after_digests = 0;
  for (long at = 1; at <= changes; ++at) {
    SCOPED_TRACE(std::string(crash_operation_word(operation)) + " --die-at " + std::to_string(at));
    kill_at(pc, operation, at);
    if (HasFatalFailure()) return;
    const auto names = journal_names(root);
    if (!names) continue;  // killed before its journal, or a removal's
    std::vector<fs::path> planted;
    for (const std::vector<fs::path>* list : {&names->temporaries, &names->asides}) {
      for (const fs::path& name : *list) {
        if (fs::exists(fs::symlink_status(name))) continue;
        // (Not in a folder that stands, or would, where the version it
        // replaces has a file: that file can't come back then, and settling
        // says so.)
        bool in_the_way = false;
        for (fs::path folder = name.parent_path(); folder != root; folder = folder.parent_path()) {
          in_the_way = in_the_way ||
                       std::find(names->set_aside.begin(), names->set_aside.end(), folder) != names->set_aside.end();
        }
        std::error_code no_folder;
        if (!in_the_way) fs::create_directories(name.parent_path(), no_folder);
        if (in_the_way || no_folder) continue;
        std::ofstream(name, std::ios::binary) << "someone else's";
        planted.push_back(name);
      }
    }
    planted_at_all += planted.size();
    if (names->digests) planted_after_digests += planted.size();
    EXPECT_FALSE(content::settle_for_showing(crash_dirs(root)));
    for (const fs::path& name : planted) {
      std::ifstream kept(name, std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's") << name;
      fs::remove(name);
    }
    // The folders that held only what was planted (settling left them, as
    // they weren't empty then) go too.
    const content::ContentDirs dirs = crash_dirs(root);
    for (const fs::path& name : planted) {
      for (fs::path folder = name.parent_path();
           folder != dirs.routers && folder != dirs.scenarios && folder != dirs.addons && folder != dirs.devices;
           folder = folder.parent_path()) {
        std::error_code ignored;
        if (!fs::is_empty(folder, ignored) || !fs::remove(folder, ignored)) break;
      }
    }
    expect_settled_whole(root, operation);
  }
  EXPECT_GT(planted_at_all, 0u);
  EXPECT_GT(planted_after_digests, 0u);
}

// An install killed just after a change it makes (a file set aside, a
// temporary file made, a file moved into place, an old copy deleted) and
// before it counted it, as its tally shorter by one shows: settling judges
// that change by what stands, and leaves one version whole.
TEST_P(InstallCrashPlanted, AChangeNotYetCountedIsJudgedByWhatStands) {
  const CrashOperation operation = GetParam();
  const Prepared pc(operation);
  std::size_t shortened = 0;
  at_each_kill_with_a_tally(pc, operation, [&](const JournalNames&, std::size_t counted) {
    if (counted == 0) return;
    fs::resize_file(tally_of(pc.root), counted - 1);
    ++shortened;
    expect_settled_whole(pc.root, operation);
  });
  EXPECT_GT(shortened, 0u);
}

INSTANTIATE_TEST_SUITE_P(Installs, InstallCrashPlanted,
                         ::testing::Values(CrashOperation::install, CrashOperation::update_changed,
                                           CrashOperation::rollback),
                         crash_test_name);

// An install killed while it makes its temporary files, just after it made
// one and before it counted it (its bytes not written yet): the empty file
// at the name of the first temporary file not counted is its own, and
// settling takes it back with the rest.
TEST_P(InstallCrashPlanted, ATemporaryFileMadeButNotCountedIsTakenBack) {
  const CrashOperation operation = GetParam();
  const Prepared pc(operation);
  std::size_t made_at_all = 0;
  at_each_kill_with_a_tally(pc, operation, [&](const JournalNames& names, std::size_t counted) {
    // The asides are counted first, then the temporary files made.
    if (counted < names.asides.size() || counted - names.asides.size() >= names.temporaries.size()) return;
    const fs::path& next = names.temporaries[counted - names.asides.size()];
    if (fs::exists(fs::symlink_status(next)) || !fs::is_directory(next.parent_path())) return;
    std::ofstream(next, std::ios::binary).flush();
    ++made_at_all;
    expect_settled_whole(pc.root, operation);
    EXPECT_FALSE(fs::exists(fs::symlink_status(next))) << next;
  });
  EXPECT_GT(made_at_all, 0u);
}

class InstallCrash : public ::testing::TestWithParam<CrashOperation> {};

// Breaks the operation off at each of its changes in turn, on a few PCs at
// once (most of the time goes to waiting for the disk).
void break_off_everywhere(CrashOperation operation, const char* mode) {
  const long changes = changes_of(operation);
  ASSERT_GT(changes, 5);
  constexpr long PCS = 4;
  std::vector<std::thread> workers;
  for (long first = 1; first <= PCS; ++first) {
    workers.emplace_back([=] {
      const Prepared pc(operation);
      for (long at = first; at <= changes; at += PCS) break_off(pc, operation, mode, at);
    });
  }
  for (std::thread& worker : workers) worker.join();
}

TEST_P(InstallCrash, AKillAtEveryChangeLeavesRecordAndFilesAgreeing) { break_off_everywhere(GetParam(), "--die-at"); }

TEST_P(InstallCrash, AFullDiskAtEveryChangeLeavesRecordAndFilesAgreeing) {
  break_off_everywhere(GetParam(), "--fail-at");
}

INSTANTIATE_TEST_SUITE_P(Operations, InstallCrash,
                         ::testing::Values(CrashOperation::install, CrashOperation::reinstall, CrashOperation::remove,
                                           CrashOperation::rollback, CrashOperation::update_changed),
                         crash_test_name);

}  // namespace
}  // namespace korvex_content::testing
