// The crash explorer: an operation on installed packages (install, update,
// reinstall, rollback, removal) run in a helper program and broken in on
// before each of its file calls (creating, writing, syncing, renaming,
// removing a file or a folder), in every way a PC meets:
//
//   kill        killed there, as a crash ends it;
//   power cut   killed there as a power cut ends it: every file written
//               without waiting for the disk emptied, and the tally cut to
//               each length it may keep (or gone);
//   settle      killed there, then settling itself killed before each of its
//               own file calls and run again: it must end where one whole
//               settling ends;
//   edit        the player appends a line to files of the version installed
//               there, and the operation goes on;
//   full disk   every write fails from there on;
//   planted     killed there, then someone puts a file at every name its
//               journal gives where nothing stands: each stays as it is.
//
// Every end is judged by one set of invariants (crash_pc_problems): the
// record and the disk are one version whole (or the journal was set aside
// with a sentence, where that may be), no byte of the player's is lost,
// nothing of the operation's own is left; then the operation run again and
// a removal go through, leaving the same.
//
// A case is (operation, way, call, and for a power cut the tally's length,
// for settling its call). The test command runs every plain kill of the
// small package and a sample of the rest drawn from a seed the failure
// names (KORVEX_CRASH_SEED sets it); KORVEX_CRASH_EXPLORE=all runs the whole
// space.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "helper/install_crash.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_content::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Way { kill, power_cut, settle, edit, full_disk, planted };

inline std::string_view way_word(Way way) {
  switch (way) {
    case Way::kill: return "kill";
    case Way::power_cut: return "power-cut";
    case Way::settle: return "settle-killed";
    case Way::edit: return "edit";
    case Way::full_disk: return "full-disk";
    case Way::planted: return "planted";
  }
  return "";
}

// A parameterized test's name for its operation ("big_update").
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

inline std::string read_text(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

inline std::vector<fs::path> lines_of(const fs::path& path) {
  std::vector<fs::path> lines;
  std::ifstream file(path, std::ios::binary);
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

// A PC prepared once for an operation below a folder of its own and put back
// before each case: the paths installed.toml records stay those of `root`.
struct Prepared {
  fs::path top = korvex_testing::scratch_folder("crash-explorer");
  fs::path root = top / "pc-root";
  fs::path pristine = top / "pristine";
  fs::path snapshot = top / "snapshot";

  explicit Prepared(CrashOperation operation) {
    fs::create_directories(root);
    auto prepared = prepare_crash_pc(root, operation);
    EXPECT_TRUE(prepared) << prepared.error();
    fs::copy(root, pristine, fs::copy_options::recursive);
  }
  ~Prepared() {
    std::error_code ignored;
    fs::remove_all(top, ignored);
  }
  void restore(const fs::path& from) const {
    fs::remove_all(root);
    fs::copy(from, root, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  void put_back() const { restore(pristine); }
  void keep_snapshot() const {
    fs::remove_all(snapshot);
    fs::copy(root, snapshot, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }
  fs::path note(std::string_view name) const { return top / std::string(name); }
};

// How the helper's run ended, and what it noted.
struct HelperEnd {
  std::optional<int> code;
  std::string call;                 // the call it was broken in on before
  std::vector<fs::path> edited;     // the files the player edited
  std::vector<fs::path> unflushed;  // a power cut: files whose bytes weren't on disk
  std::string error;                // the operation's error, when it failed
};

// Runs the helper on the PC: `word` (an operation, or "settle"), in `mode`
// before call `at`.
inline HelperEnd run_helper(const Prepared& pc, std::string_view word, std::string_view mode, long at) {
  for (std::string_view name : {"call.txt", "edited.txt", "power-cut.txt", "calls.txt", "error.txt"}) {
    std::error_code ignored;
    fs::remove(pc.note(name), ignored);
  }
  HelperEnd end;
  auto child =
      korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_install_crash_helper"),
                                          {pc.root.string(), std::string(word), std::string(mode), std::to_string(at)});
  EXPECT_TRUE(child) << child.error();
  if (!child) return end;
  const auto ended = child->wait_while_working({20s, 300s, 1ms});
  EXPECT_TRUE(ended.exit_code) << ended.verdict;
  end.code = ended.exit_code;
  end.call = read_text(pc.note("call.txt"));
  end.edited = lines_of(pc.note("edited.txt"));
  end.unflushed = lines_of(pc.note("power-cut.txt"));
  end.error = read_text(pc.note("error.txt"));
  return end;
}

// How many file calls `word` makes from the PC as it stands.
inline long calls_of(const Prepared& pc, std::string_view word) {
  const HelperEnd end = run_helper(pc, word, "--count", 0);
  EXPECT_TRUE(end.code == 0 || end.code == 1) << "the count's run ended with " << end.code.value_or(-1);
  return std::strtol(read_text(pc.note("calls.txt")).c_str(), nullptr, 10);
}

inline fs::path tally_of(const fs::path& root) { return crash_dirs(root).record.string() + ".journal.made"; }
inline fs::path journal_of(const fs::path& root) { return crash_dirs(root).record.string() + ".journal"; }

// What the journal of an install cut off at `root` names (Korvex's own TOML
// writer puts one key a line): its temporary names, the names of the copies
// it sets aside, and the files those are of.
struct JournalNames {
  std::vector<fs::path> temporaries;
  std::vector<fs::path> asides;
  std::vector<fs::path> set_aside;
};
inline std::optional<JournalNames> journal_names(const fs::path& root) {
  std::ifstream journal(journal_of(root));
  if (!journal) return std::nullopt;
  JournalNames names;
  const auto value = [](const std::string& line, const std::string& key) -> std::optional<fs::path> {
    if (!line.starts_with(key + " = \"") || !line.ends_with("\"")) return std::nullopt;
    return fs::path(line.substr(key.size() + 4, line.size() - key.size() - 5));
  };
  bool in_aside = false;
  for (std::string line; std::getline(journal, line);) {
    if (line.starts_with("[[")) in_aside = line == "[[aside]]";
    if (auto path = value(line, "path"); path && in_aside) names.set_aside.push_back(std::move(*path));
    if (auto temporary = value(line, "temporary")) names.temporaries.push_back(std::move(*temporary));
    if (auto aside = value(line, "aside")) names.asides.push_back(std::move(*aside));
  }
  return names;
}

// Every entry below the PC's own folder, a file as its bytes, a folder as
// "<folder>"; the stamp of a journal set aside left out of its name.
inline std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root / "pc")) {
    std::string name = entry.path().lexically_relative(root).string();
    if (const auto refused = name.find(".refused-"); refused != std::string::npos) name.resize(refused + 9);
    if (name.ends_with(".lock")) continue;
    entries[name] = entry.is_directory() ? "<folder>" : read_text(entry.path());
  }
  return entries;
}

// Where a case failed, as a test's trace names it.
inline std::string case_name(CrashOperation operation, Way way, long at, std::optional<long> sub, unsigned seed) {
  std::string name = std::string(crash_operation_word(operation)) + " " + std::string(way_word(way)) + " before call " +
                     std::to_string(at);
  if (sub)
    name += way == Way::power_cut ? " (tally " + std::to_string(*sub) + ")"
                                  : " (settle's call " + std::to_string(*sub) + ")";
  return name + ", seed " + std::to_string(seed);
}

// The PC as the end of a case leaves it, then the operation run again and a
// removal: each judged by the invariants. `refused`: the error the operation
// refused the player's files with before it changed anything (a folder the
// new version turns into a file holding a file they changed), which the
// operation run again meets too.
inline void expect_whole_and_going_on(const Prepared& pc, CrashOperation operation, const std::vector<fs::path>& edited,
                                      bool told, const std::string& refused = {}) {
  const fs::path& root = pc.root;
  std::vector<fs::path> left_as_told;
  const auto problems = crash_pc_problems(root, operation, edited, told, &left_as_told);
  EXPECT_TRUE(problems.empty()) << joined(problems);
  if (!problems.empty()) return;
  // What settling told it left where it stood, and the journal it set
  // aside, the player deals with.
  for (const fs::path& file : left_as_told) fs::remove(file);
  std::error_code no_folder;
  for (const auto& entry : fs::directory_iterator(crash_dirs(root).record.parent_path(), no_folder)) {
    if (entry.path().filename().string().starts_with("installed.toml.journal.refused-")) fs::remove(entry.path());
  }
  for (const fs::path& file : left_as_told) {
    const content::ContentDirs dirs = crash_dirs(root);
    for (fs::path folder = file.parent_path();
         folder != dirs.routers && folder != dirs.scenarios && folder != dirs.addons && folder != dirs.devices;
         folder = folder.parent_path()) {
      std::error_code ignored;
      if (!fs::is_empty(folder, ignored) || !fs::remove(folder, ignored)) break;
    }
  }

  // A second run works from whatever state the first left.
  const auto entries = content::read_installed(crash_dirs(root).record);
  const content::Installed* entry = content::find_installed(entries, CRASH_PACKAGE);
  const std::optional<std::string> version = entry ? std::optional(entry->version) : std::nullopt;
  korvex::Result<content::MessageLines, std::string> again = content::MessageLines{};
  bool ran = true;
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::update:
    case CrashOperation::reinstall:
    case CrashOperation::big_install:
    case CrashOperation::big_update: again = run_crash_operation(root, operation); break;
    case CrashOperation::remove:
    case CrashOperation::big_remove:
      ran = version.has_value();
      if (ran) again = run_crash_operation(root, operation);
      break;
    case CrashOperation::rollback:
      ran = version == "2";
      if (ran) again = run_crash_operation(root, operation);
      break;
  }
  ASSERT_TRUE(again || (!refused.empty() && again.error() == refused)) << "the operation run again: " << again.error();
  const auto after = crash_pc_problems(root, operation, edited);
  EXPECT_TRUE(after.empty()) << "after the operation run again:" << joined(after);

  // And a removal takes every file of the package back out.
  if (content::find_installed(content::read_installed(crash_dirs(root).record), CRASH_PACKAGE)) {
    auto removed = content::uninstall(CRASH_PACKAGE, crash_dirs(root));
    ASSERT_TRUE(removed) << "the removal after: " << removed.error();
    ran = true;
  }
  const auto removed = crash_pc_problems(root, operation, edited, false, nullptr, true);
  EXPECT_TRUE(removed.empty()) << "after the removal:" << joined(removed);
  // Whatever a write of Korvex's own files cut off left is gone once an
  // operation went through.
  if (ran) {
    const auto left = own_leftovers(root);
    EXPECT_TRUE(left.empty()) << "after the operations that went through:" << joined(left);
  }
}

// One case: the helper broken in on as `way` says before call `at` of the
// operation, and the end judged. `sub`: the tally's length for a power cut
// (-1: gone; none: as the cut left it), or which of settling's own calls a
// settle is killed before (counted round its calls; none: each in turn).
inline void explore(const Prepared& pc, CrashOperation operation, Way way, long at, std::optional<long> sub,
                    unsigned seed) {
  SCOPED_TRACE(case_name(operation, way, at, sub, seed));
  pc.put_back();
  const std::string word(crash_operation_word(operation));
  const fs::path& root = pc.root;
  switch (way) {
    case Way::kill: {
      const HelperEnd end = run_helper(pc, word, "--die-before-call", at);
      SCOPED_TRACE("killed before " + end.call);
      EXPECT_EQ(end.code, 128 + 9) << "the helper was to die at this call";
      expect_whole_and_going_on(pc, operation, {}, false);
      return;
    }
    case Way::power_cut: {
      const HelperEnd end = run_helper(pc, word, "--power-cut-before-call", at);
      SCOPED_TRACE("cut off before " + end.call);
      EXPECT_EQ(end.code, 128 + 9) << "the helper was to die at this call";
      const fs::path tally = tally_of(root);
      const bool tallied = fs::exists(fs::symlink_status(tally));
      const std::string counted = tallied ? read_text(tally) : std::string();
      for (const fs::path& file : end.unflushed) fs::resize_file(file, 0);
      if (tallied && sub) {
        if (*sub < 0) {
          fs::remove(tally);
        } else {
          std::ofstream(tally, std::ios::binary | std::ios::trunc)
              << counted.substr(0, std::min<std::size_t>(counted.size(), static_cast<std::size_t>(*sub)));
        }
      }
      expect_whole_and_going_on(pc, operation, {}, false);
      return;
    }
    case Way::settle: {
      const HelperEnd end = run_helper(pc, word, "--die-before-call", at);
      SCOPED_TRACE("killed before " + end.call);
      EXPECT_EQ(end.code, 128 + 9) << "the helper was to die at this call";
      pc.keep_snapshot();
      // Where one whole settling ends, and how many calls it makes.
      (void)content::settle_for_showing(crash_dirs(root));
      const auto whole = tree_of(root);
      pc.restore(pc.snapshot);
      const long settles = calls_of(pc, "settle");
      // Each of its calls (none given), or the one `sub` picks.
      const long first = sub ? 1 + (*sub - 1) % std::max(settles, 1L) : 1;
      const long last = sub ? first : settles;
      for (long call = first; call <= last; ++call) {
        pc.restore(pc.snapshot);
        const HelperEnd settling = run_helper(pc, "settle", "--die-before-call", call);
        SCOPED_TRACE("settling killed before its call " + std::to_string(call) + ": " + settling.call);
        (void)content::settle_for_showing(crash_dirs(root));
        EXPECT_EQ(tree_of(root), whole) << "settling cut off and run again ends elsewhere than one whole settling";
        if (::testing::Test::HasFailure()) return;
      }
      expect_whole_and_going_on(pc, operation, {}, false);
      return;
    }
    case Way::edit: {
      const HelperEnd end = run_helper(pc, word, "--edit-before-call", at);
      SCOPED_TRACE("the player edited before " + end.call);
      EXPECT_TRUE(end.code == 0 || end.code == 1) << "the operation ended with " << end.code.value_or(-1);
      expect_whole_and_going_on(pc, operation, end.edited, true, end.error);
      return;
    }
    case Way::full_disk: {
      const HelperEnd end = run_helper(pc, word, "--full-disk-from-call", at);
      SCOPED_TRACE("the disk full from " + end.call);
      EXPECT_TRUE(end.code == 0 || end.code == 1) << "the operation ended with " << end.code.value_or(-1);
      expect_whole_and_going_on(pc, operation, {}, false);
      return;
    }
    case Way::planted: {
      const HelperEnd end = run_helper(pc, word, "--die-before-call", at);
      SCOPED_TRACE("killed before " + end.call);
      EXPECT_EQ(end.code, 128 + 9) << "the helper was to die at this call";
      const auto names = journal_names(root);
      if (!names) return;  // killed before its journal, or a removal's
      std::vector<fs::path> planted;
      for (const std::vector<fs::path>* list : {&names->temporaries, &names->asides}) {
        for (const fs::path& name : *list) {
          if (fs::exists(fs::symlink_status(name))) continue;
          // (Not in a folder that stands, or would, where the version it
          // replaces has a file: that file can't come back then, and
          // settling says so.)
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
      const auto told = content::settle_for_showing(crash_dirs(root));
      EXPECT_FALSE(told) << *told;
      for (const fs::path& name : planted) {
        EXPECT_EQ(read_text(name), "someone else's") << name;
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
      expect_whole_and_going_on(pc, operation, {}, false);
      return;
    }
  }
}

// Whether the whole space is explored (KORVEX_CRASH_EXPLORE=all), and the
// seed of the sample (KORVEX_CRASH_SEED, else a fresh one).
inline bool explore_all() {
  const char* all = std::getenv("KORVEX_CRASH_EXPLORE");
  return all != nullptr && std::string_view(all) == "all";
}
inline unsigned crash_seed() {
  if (const char* seed = std::getenv("KORVEX_CRASH_SEED"))
    return static_cast<unsigned>(std::strtoul(seed, nullptr, 10));
  return std::random_device{}();
}

}  // namespace korvex_content::testing
