// What the crash tests share: the PC of an operation prepared once and put
// back before each break, the helper killed at a chosen change, what the
// journal of an install cut off names, and the PC judged once settled.
//
//   const Prepared pc(CrashOperation::update_changed);
//   kill_at(pc, CrashOperation::update_changed, 12);
//   expect_settled_whole(pc.root, CrashOperation::update_changed);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "helper/install_crash.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_content::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A parameterized test's name for its operation ("update_changed").
inline std::string crash_test_name(const ::testing::TestParamInfo<CrashOperation>& info) {
  std::string name(crash_operation_word(info.param));
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

inline std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += "\n  " + line;
  return text;
}

// How many changes the whole operation makes, counted on a run of its own.
inline long changes_of(CrashOperation operation) {
  const fs::path root = korvex_testing::scratch_folder("install-crash-count");
  EXPECT_TRUE(prepare_crash_pc(root, operation));
  long count = 0;
  auto done = run_crash_operation(root, operation, [&] { ++count; });
  EXPECT_TRUE(done) << done.error();
  EXPECT_TRUE(crash_pc_problems(root, operation).empty()) << joined(crash_pc_problems(root, operation));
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
    auto prepared = prepare_crash_pc(root, operation);
    EXPECT_TRUE(prepared) << prepared.error();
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

// What the journal of an install cut off at `root` names (a journal is
// written by Korvex's own TOML writer: one key a line): the temporary names
// and the names of the copies set aside, how many files it writes, and
// whether it holds their digests yet.
struct JournalNames {
  std::vector<fs::path> temporaries;
  std::vector<fs::path> asides;
  std::vector<fs::path> set_aside;  // the files the asides are of
  std::size_t files = 0;
  bool digests = false;
};
std::optional<JournalNames> journal_names(const fs::path& root) {
  std::ifstream journal(crash_dirs(root).record.string() + ".journal");
  if (!journal) return std::nullopt;
  JournalNames names;
  const auto value = [](const std::string& line, const std::string& key) -> std::optional<fs::path> {
    if (!line.starts_with(key + " = \"") || !line.ends_with("\"")) return std::nullopt;
    return fs::path(line.substr(key.size() + 4, line.size() - key.size() - 5));
  };
  bool in_aside = false;
  for (std::string line; std::getline(journal, line);) {
    if (line.starts_with("[[")) in_aside = line == "[[aside]]";
    if (in_aside) {
      if (auto path = value(line, "path")) names.set_aside.push_back(std::move(*path));
    }
    if (line == "[[file]]") ++names.files;
    if (line.starts_with("digest = \"sha256:")) names.digests = true;
    if (auto temporary = value(line, "temporary")) names.temporaries.push_back(std::move(*temporary));
    if (auto aside = value(line, "aside")) names.asides.push_back(std::move(*aside));
  }
  return names;
}

inline fs::path tally_of(const fs::path& root) { return crash_dirs(root).record.string() + ".journal.made"; }

// Kills the helper running `operation` at its `at`-th change.
inline void kill_at(const Prepared& pc, CrashOperation operation, long at) {
  pc.put_back();
  auto child = korvex_testing::ChildProcess::start(
      korvex_testing::sibling_program("korvex_install_crash_helper"),
      {pc.root.string(), std::string(crash_operation_word(operation)), "--die-at", std::to_string(at)});
  ASSERT_TRUE(child) << child.error();
  const auto code = child->wait_for(60s);
  ASSERT_TRUE(code);
  ASSERT_EQ(*code, 128 + 9) << "the helper was to die at this change";
}

// The PC once settled: record and files agree, and an update or a rollback
// left one version whole.
inline void expect_settled_whole(const fs::path& root, CrashOperation operation) {
  const auto problems = crash_pc_problems(root, operation);
  EXPECT_TRUE(problems.empty()) << joined(problems);
  if (operation != CrashOperation::install) {
    EXPECT_TRUE(installed_version(root)) << "an update or a rollback left neither version installed";
  }
}

// Kills the helper running `operation` at each of its changes in turn and,
// where it left an install's journal and tally, calls `then(names, counted)`
// with what the journal names and how many changes the tally counts (under
// a trace naming the change). Stops at the first fatal failure.
template <typename Then>
void at_each_kill_with_a_tally(const Prepared& pc, CrashOperation operation, const Then& then) {
  const long changes = changes_of(operation);
  for (long at = 1; at <= changes; ++at) {
    SCOPED_TRACE(std::string(crash_operation_word(operation)) + " --die-at " + std::to_string(at));
    kill_at(pc, operation, at);
    if (::testing::Test::HasFatalFailure()) return;
    const auto names = journal_names(pc.root);
    if (!names || !fs::exists(tally_of(pc.root))) continue;
    then(*names, static_cast<std::size_t>(fs::file_size(tally_of(pc.root))));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace korvex_content::testing
