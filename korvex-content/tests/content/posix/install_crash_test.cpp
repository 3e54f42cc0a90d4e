// Installs, removals and roll-backs broken off at every change they make, by
// a kill or by a full disk: whatever the moment, installed.toml and the
// content folders must agree once the record is read again (the package
// wholly installed and recorded, or wholly absent and unrecorded, with no
// journal, temporary file or stray file left and nothing outside the
// folders touched), and a second run followed by a removal must work and
// leave the folders empty; and a file someone puts at a temporary name an
// install killed half-way hadn't made yet stays. Each operation runs in a
// real process (the helper) so that the kill is real.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <vector>

#include "helper/install_crash.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_content::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// How many changes the whole operation makes, counted on a run of its own.
long changes_of(CrashOperation operation) {
  const fs::path root = korvex_testing::scratch_folder("install-crash-count");
  EXPECT_TRUE(prepare_crash_pc(root, operation));
  long count = 0;
  auto done = run_crash_operation(root, operation, [&] { ++count; });
  EXPECT_TRUE(done) << done.error();
  EXPECT_TRUE(crash_pc_problems(root).empty()) << joined(crash_pc_problems(root));
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return count;
}

// The package as it stands: its installed version, none when it isn't.
std::optional<std::string> installed_version(const fs::path& root) {
  const auto entries = content::read_installed(crash_dirs(root).record);
  const content::Installed* entry = content::find_installed(entries, CRASH_PACKAGE);
  if (entry == nullptr) return std::nullopt;
  return entry->version;
}

// A PC prepared once for an operation and put back before each break: the
// paths installed.toml records stay those of `root`.
struct Prepared {
  fs::path root = korvex_testing::scratch_folder("install-crash");
  fs::path pristine = korvex_testing::scratch_folder("install-crash-pristine");

  explicit Prepared(CrashOperation operation) {
    EXPECT_TRUE(prepare_crash_pc(root, operation));
    fs::remove_all(pristine);
    fs::copy(root, pristine, fs::copy_options::recursive);
  }
  ~Prepared() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
    fs::remove_all(pristine, ignored);
  }
  void put_back() const {
    fs::remove_all(root);
    fs::copy(pristine, root, fs::copy_options::recursive);
  }
};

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
  const auto problems = crash_pc_problems(root);
  EXPECT_TRUE(problems.empty()) << joined(problems);

  // A second run works from whatever state the first left.
  const auto version = installed_version(root);
  korvex::Result<content::MessageLines, std::string> again = content::MessageLines{};
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::reinstall: again = run_crash_operation(root, operation); break;
    case CrashOperation::remove:
      if (version) again = run_crash_operation(root, operation);
      break;
    case CrashOperation::rollback:
      // Cut off between taking version 2 out and putting version 1 in, the
      // package is gone; it installs again from its file.
      if (version == "2") again = run_crash_operation(root, operation);
      if (!version) again = content::install(crash_package_file(root, "1"), crash_dirs(root), {}, {});
      break;
  }
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(crash_pc_problems(root).empty()) << joined(crash_pc_problems(root));
  if (operation == CrashOperation::rollback) {
    EXPECT_EQ(installed_version(root), "1");
  }

  // And the removal takes every file back out.
  if (installed_version(root)) {
    auto removed = content::uninstall(CRASH_PACKAGE, crash_dirs(root));
    ASSERT_TRUE(removed) << removed.error();
  }
  EXPECT_TRUE(crash_pc_problems(root).empty()) << joined(crash_pc_problems(root));
  const content::ContentDirs dirs = crash_dirs(root);
  for (const fs::path& folder : {dirs.routers, dirs.scenarios, dirs.addons, dirs.devices}) {
    EXPECT_TRUE(fs::is_empty(folder)) << folder;
  }
}

// The temporary names the journal of an install cut off at `root` names (a
// journal is written by Korvex's own TOML writer: one key a line), and
// whether it holds the files' digests yet.
struct JournalNames {
  std::vector<fs::path> temporaries;
  bool digests = false;
};
std::optional<JournalNames> journal_names(const fs::path& root) {
  std::ifstream journal(crash_dirs(root).record.string() + ".journal");
  if (!journal) return std::nullopt;
  JournalNames names;
  for (std::string line; std::getline(journal, line);) {
    if (line.starts_with("digest = \"sha256:")) names.digests = true;
    const std::string key = "temporary = \"";
    if (!line.starts_with(key) || !line.ends_with("\"")) continue;
    names.temporaries.emplace_back(line.substr(key.size(), line.size() - key.size() - 1));
  }
  return names;
}

// An install killed after its journal names its temporary names and before
// it has made them all: a file someone puts at a name it hadn't made yet
// stays when the install is taken back, whatever moment it was killed at;
// the temporary files it made go, and the record and the folders agree.
TEST(InstallCrashPlanted, AFileAtATemporaryNameTheInstallHadntMadeStays) {
  const Prepared pc(CrashOperation::install);
  const fs::path& root = pc.root;
  std::size_t planted_at_all = 0;
  for (long at = 1;; ++at) {
    SCOPED_TRACE("install --die-at " + std::to_string(at));
    pc.put_back();
    auto child = korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_install_crash_helper"),
                                                     {root.string(), "install", "--die-at", std::to_string(at)});
    ASSERT_TRUE(child) << child.error();
    const auto code = child->wait_for(60s);
    ASSERT_TRUE(code);
    ASSERT_EQ(*code, 128 + 9) << "the helper was to die at this change";
    const auto names = journal_names(root);
    if (!names) continue;       // killed before its journal
    if (names->digests) break;  // every temporary name made by then
    ASSERT_FALSE(names->temporaries.empty());
    std::vector<fs::path> planted;
    for (const fs::path& temporary : names->temporaries) {
      if (fs::exists(temporary)) continue;
      fs::create_directories(temporary.parent_path());
      std::ofstream(temporary, std::ios::binary) << "someone else's";
      planted.push_back(temporary);
    }
    planted_at_all += planted.size();
    EXPECT_FALSE(content::settle_for_showing(crash_dirs(root)));
    EXPECT_FALSE(installed_version(root));
    for (const fs::path& temporary : names->temporaries) {
      const bool stays = std::find(planted.begin(), planted.end(), temporary) != planted.end();
      EXPECT_EQ(fs::exists(temporary), stays) << temporary;
      if (stays) {
        std::ifstream kept(temporary, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "someone else's") << temporary;
        fs::remove(temporary);
      }
    }
    const auto problems = crash_pc_problems(root);
    EXPECT_TRUE(problems.empty()) << joined(problems);
  }
  EXPECT_GT(planted_at_all, 0u);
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
                                           CrashOperation::rollback),
                         [](const auto& info) { return std::string(crash_operation_word(info.param)); });

}  // namespace
}  // namespace korvex_content::testing
