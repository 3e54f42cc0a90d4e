// The crash explorer: an operation on installed packages (install, update,
// reinstall, rollback, removal) run in a helper program and broken in on
// before each of its file calls (creating, writing, syncing, renaming,
// removing a file or a folder), in every way a PC meets:
//
//   kill          killed there, as a crash ends it;
//   power cut     killed there as a power cut ends it: every file written
//                 without waiting for the disk emptied, and the tally cut to
//                 each length it may keep (or gone);
//   settle        killed there, then settling itself killed before each of
//                 its own file calls and run again: it must end where one
//                 whole settling ends;
//   settle cut    killed there, then settling itself killed, or cut off as by
//                 a power cut, before one of its calls; after an update, the
//                 game makes a file at each name it adds where nothing stands
//                 (empty, or holding the new version's very bytes), and each
//                 stays the game's through the settling after;
//   edit          the player writes to files of the version installed there
//                 (a line appended, the file emptied or made anew empty, the
//                 file saved anew whole), and the operation goes on;
//   full disk     every write fails from there on;
//   planted       killed there, then someone puts a file at every name its
//                 journal gives where nothing stands: each stays as it is,
//                 or, at an old copy's name, is kept as the player's;
//   settle fault  killed there, then one file call of settling fails once
//                 (EACCES, ENOSPC or EIO): the next settling finishes, with
//                 nothing set aside;
//   settle edit   killed there, then the player writes to its files just
//                 before one of settling's own file calls;
//   fault         one call the operation makes (looks at files included:
//                 opening, stat, listing, reading) fails once: an operation
//                 that says it is done is whole as it stands, one that
//                 fails says why;
//   game files    killed there (an update), then the game makes a file at
//                 each name the update adds where nothing stands (empty, or
//                 holding the new version's very bytes), settling fails
//                 once at one of its calls (a folder it tells stays, as
//                 pruning passes over one it couldn't look into, stays
//                 with the empty folders below it), and the game makes its
//                 files again: each stays the game's.
//
// The settling ways count every call settling makes, its looks too: a
// settling that fails once at a look must say so, and one that says nothing
// must have left everything whole as it stands.
// Every end is judged by one set of invariants (crash_pc_problems): the
// record and the disk are one version whole, no byte of the player's is
// lost, nothing of the operation's own is left; then the operation run again
// and a removal go through, leaving the same.
//
// A case is (operation, way, call, and for a power cut the tally's length,
// for the settling ways its call, and the edit or the error). The test
// command runs every plain kill of the small package, the planted way at
// each write of the tally just after a file was moved into place, and a
// sample of the rest drawn from a seed the failure names (KORVEX_CRASH_SEED
// sets it); KORVEX_CRASH_EXPLORE=all runs the whole space.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "helper/install_crash.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/testing/scratch.hpp"

namespace korvex_content::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

enum class Way {
  kill,
  power_cut,
  settle,
  edit,
  full_disk,
  planted,
  settle_fault,
  settle_edit,
  fault,
  game_files,
  settle_cut
};

inline std::string_view way_word(Way way) {
  switch (way) {
    case Way::kill: return "kill";
    case Way::power_cut: return "power-cut";
    case Way::settle: return "settle-killed";
    case Way::edit: return "edit";
    case Way::full_disk: return "full-disk";
    case Way::planted: return "planted";
    case Way::settle_fault: return "settle-fault";
    case Way::settle_edit: return "settle-edit";
    case Way::fault: return "fault";
    case Way::game_files: return "game-files";
    case Way::settle_cut: return "settle-cut";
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
  // (Kept with KORVEX_CRASH_KEEP set, to look into a case's PC.)
  ~Prepared() {
    if (std::getenv("KORVEX_CRASH_KEEP") != nullptr) {
      std::cout << "the PC is kept at " << top.string() << "\n";
      return;
    }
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
  std::vector<PlayersEdit> edited;  // the player's writes
  // A power cut: the files whose bytes weren't all on disk, each with the
  // length of what of it was.
  std::map<fs::path, std::uintmax_t> unflushed;
  std::string error;  // the operation's error, when it failed
  std::string lines;  // its lines, when it went through
};

// Runs the helper on the PC: `word` (an operation, or "settle"), in `mode`
// before call `at`, with the mode's further words (an edit and whose files,
// an error).
inline HelperEnd run_helper(const Prepared& pc, std::string_view word, std::string_view mode, long at,
                            std::vector<std::string> more = {}) {
  for (std::string_view name : {"call.txt", "edited.txt", "power-cut.txt", "calls.txt", "error.txt", "lines.txt"}) {
    std::error_code ignored;
    fs::remove(pc.note(name), ignored);
  }
  HelperEnd end;
  std::vector<std::string> arguments = {pc.root.string(), std::string(word), std::string(mode), std::to_string(at)};
  arguments.insert(arguments.end(), more.begin(), more.end());
  auto child =
      korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_install_crash_helper"), arguments);
  EXPECT_TRUE(child) << child.error();
  if (!child) return end;
  const auto ended = child->wait_while_working({20s, 300s, 1ms});
  EXPECT_TRUE(ended.exit_code) << ended.verdict;
  end.code = ended.exit_code;
  end.call = read_text(pc.note("call.txt"));
  for (const fs::path& line : lines_of(pc.note("edited.txt"))) {
    if (auto edit = edit_from_line(line.string())) end.edited.push_back(std::move(*edit));
  }
  for (const fs::path& line : lines_of(pc.note("power-cut.txt"))) {
    const std::string text = line.string();
    const std::size_t tab = text.rfind('\t');
    EXPECT_NE(tab, std::string::npos) << text;
    if (tab == std::string::npos) continue;
    end.unflushed.emplace(text.substr(0, tab), std::strtoull(text.c_str() + tab + 1, nullptr, 10));
  }
  end.error = read_text(pc.note("error.txt"));
  end.lines = read_text(pc.note("lines.txt"));
  return end;
}

// How many file calls `word` makes from the PC as it stands: those that
// change files, or (`looks`) every one.
inline long calls_of(const Prepared& pc, std::string_view word, bool looks = false) {
  const HelperEnd end = run_helper(pc, word, looks ? "--count-all" : "--count", 0);
  EXPECT_TRUE(end.code == 0 || end.code == 1) << "the count's run ended with " << end.code.value_or(-1);
  return std::strtol(read_text(pc.note("calls.txt")).c_str(), nullptr, 10);
}

// Each file call `word` makes from the PC as it stands, described.
inline std::vector<std::string> calls_made(const Prepared& pc, std::string_view word, bool looks = false) {
  const HelperEnd end = run_helper(pc, word, looks ? "--list-all" : "--list", 0);
  EXPECT_TRUE(end.code == 0 || end.code == 1) << "the listing's run ended with " << end.code.value_or(-1);
  std::vector<std::string> calls;
  for (const fs::path& line : lines_of(pc.note("calls.txt"))) calls.push_back(line.string());
  return calls;
}

// The call before which an install (an update unless told) has moved every
// file into place and flushed them, and is about to write the record (the
// first call of its write, found from the end of the list of its calls).
inline long before_the_record(const Prepared& pc, CrashOperation operation = CrashOperation::update) {
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, crash_operation_word(operation));
  for (std::size_t at = calls.size(); at > 0; --at) {
    const std::string& call = calls[at - 1];
    if (call.starts_with("open") && call.find("installed.toml.tmp-") != std::string::npos &&
        call.find("journal") == std::string::npos) {
      return static_cast<long>(at);
    }
  }
  ADD_FAILURE() << "no call of the " << crash_operation_word(operation) << " writes the record";
  return 0;
}

// How a failure that leaves its journal to the next settling ends its line.
inline constexpr std::string_view LEFT_TO_SETTLE = "before the next change to the installed packages";

inline fs::path tally_of(const fs::path& root) { return crash_dirs(root).record.string() + ".journal.made"; }
inline fs::path journal_of(const fs::path& root) { return crash_dirs(root).record.string() + ".journal"; }
inline fs::path room_of(const fs::path& root) { return crash_dirs(root).record.string() + ".journal.room"; }

// The names the journal of an operation cut off at `root` gives (Korvex's
// own TOML writer puts one key a line), each with the file it is beside:
// temporary names, old copies (set aside by an install, moved away by a
// removal) and the copies of the player's files an install keeps.
struct JournalName {
  enum class Kind { temporary, old_copy, yours } kind;
  fs::path name;
  fs::path file;
};
inline std::optional<std::vector<JournalName>> journal_names(const fs::path& root) {
  std::ifstream journal(journal_of(root));
  if (!journal) return std::nullopt;
  std::vector<JournalName> names;
  const auto value = [](const std::string& line, const std::string& key) -> std::optional<fs::path> {
    if (!line.starts_with(key + " = \"") || !line.ends_with("\"")) return std::nullopt;
    return fs::path(line.substr(key.size() + 4, line.size() - key.size() - 5));
  };
  // A removal moves each file to an old copy's name; an install writes each
  // under a temporary name, and sets aside old copies, or (`keep`) the
  // player's files as theirs.
  bool removal = false;
  fs::path path;
  for (std::string line; std::getline(journal, line);) {
    removal = removal || line == "operation = \"remove\"";
    if (auto file = value(line, "path")) path = std::move(*file);
    if (auto name = value(line, "temporary")) {
      names.push_back({removal ? JournalName::Kind::old_copy : JournalName::Kind::temporary, std::move(*name), path});
    }
    if (auto name = value(line, "aside")) names.push_back({JournalName::Kind::old_copy, std::move(*name), path});
    if (line == "keep = true" && !names.empty()) names.back().kind = JournalName::Kind::yours;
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

// One case: the way, the operation's call it breaks in on before, and for a
// power cut the tally's length (-1: gone; none: as the cut left it), for
// the settling ways which of settling's own calls (counted round its calls;
// none: each in turn), and the edit or the error of the ways that have one.
struct Case {
  Way way;
  long at;
  std::optional<long> sub;
  int variant = 0;
  // Of settling's calls in turn (no `sub`), those whose place among them is
  // `part` counted round `parts` (so that PCs of their own share them).
  int part = 0;
  int parts = 1;
};

inline constexpr Edit EDITS[] = {Edit::append, Edit::empty, Edit::replace};
inline constexpr const char* ERRORS[] = {"EACCES", "ENOSPC", "EIO"};
// How many variants a way has (its edits, its errors).
// What the game puts at a name an update adds: nothing, or the new
// version's very bytes.
inline constexpr const char* GAME_FILES[] = {"empty", "the new version's bytes"};
// How settling is cut off (the settle cut way's variants, each with each of
// the game's files).
inline constexpr const char* SETTLE_CUTS[] = {"killed", "cut off as by a power cut"};
inline int variants_of(Way way) {
  switch (way) {
    case Way::settle_cut: return static_cast<int>(std::size(SETTLE_CUTS) * std::size(GAME_FILES));
    case Way::edit:
    case Way::settle_edit: return static_cast<int>(std::size(EDITS));
    case Way::settle_fault:
    case Way::fault: return static_cast<int>(std::size(ERRORS));
    case Way::game_files: return static_cast<int>(std::size(GAME_FILES));
    default: return 1;
  }
}

// Where a case failed, as a test's trace names it.
inline std::string case_name(CrashOperation operation, const Case& c, unsigned seed) {
  std::string name = std::string(crash_operation_word(operation)) + " " + std::string(way_word(c.way));
  if (c.way == Way::edit || c.way == Way::settle_edit) name += " (" + std::string(edit_word(EDITS[c.variant])) + ")";
  if (c.way == Way::settle_fault || c.way == Way::fault) name += " (" + std::string(ERRORS[c.variant]) + ")";
  if (c.way == Way::game_files) name += " (" + std::string(GAME_FILES[c.variant]) + ")";
  if (c.way == Way::settle_cut) name += " (settling " + std::string(SETTLE_CUTS[c.variant / 2]) + ")";
  name += " before call " + std::to_string(c.at);
  if (c.sub) {
    name += c.way == Way::power_cut ? " (tally " + std::to_string(*c.sub) + ")"
                                    : " (settle's call " + std::to_string(*c.sub) + ")";
  }
  return name + ", seed " + std::to_string(seed);
}

// What is wrong with the record over `folders` (empty ones the system
// wouldn't let go): an addon of the version listed whose folder holds one of
// them and that the record doesn't list, with a file of it.
inline std::vector<std::string> placed_into_problems(const fs::path& root, const std::vector<fs::path>& folders) {
  std::vector<std::string> problems;
  const content::ContentDirs dirs = crash_dirs(root);
  const auto entries = content::read_installed(dirs.record);
  const content::Installed* entry = content::find_installed(entries, CRASH_PACKAGE);
  const auto package = content::read_package_files(crash_package_file(root, entry ? entry->version : "1"));
  if (!package) return {package.error()};
  for (const fs::path& folder : folders) {
    for (const auto& [kind, kind_folder] : {std::pair{content::ItemKind::addon, dirs.addons}}) {
      const fs::path below = folder.lexically_relative(kind_folder);
      if (below.empty() || *below.begin() == "..") continue;
      const content::ItemRef item{korvex_platform::files::path_text(*below.begin()), kind};
      if (!content::find_item(*package, kind, item.id)) continue;  // no item of its version
      const auto& items = entry ? entry->items : std::vector<std::string>{};
      const bool listed = std::find(items.begin(), items.end(), content::item_ref_text(item)) != items.end();
      const bool filed =
          entry && std::any_of(entry->files.begin(), entry->files.end(), [&](const auto& file) {
            return content::item_owns_file(dirs, item, korvex_platform::files::path_from_utf8(file.first));
          });
      if (!listed || !filed) {
        problems.push_back(content::item_ref_text(item) + " isn't placed into " +
                           korvex_platform::files::path_text(kind_folder / *below.begin()) +
                           ", which holds a folder left empty");
      }
    }
  }
  return problems;
}

// The PC as the end of a case leaves it, then the operation run again and a
// removal: each judged by the invariants. Over the folders told to stay
// (empty ones the system wouldn't let go, ones it couldn't look into, left
// standing), a rollback to version 1 (or an
// install, once removed) after the operation run again must place each item
// whose folder holds one. `refused`: the error the operation
// refused the player's files with (a folder the new version turns into a file
// holding a file they changed, a file they made at a name it was moving its
// own to), which the operation run again may meet too.
inline void expect_whole_and_going_on(const Prepared& pc, CrashOperation operation, Judging judging,
                                      const std::string& refused = {}) {
  const fs::path& root = pc.root;
  const auto problems = crash_pc_problems(root, operation, judging);
  EXPECT_TRUE(problems.empty()) << joined(problems);
  if (!problems.empty()) return;
  judging.may_tell = false;
  // The folders told to stay (empty ones the system wouldn't let go, and
  // those it couldn't look into) stay: holding no file, what goes on puts an
  // addon into them. Where a router goes, a folder without its router is
  // already there, as the operation says: the player removes it (with the
  // folders above it they alone kept) before going on.
  const content::ContentDirs content_dirs = crash_dirs(root);
  for (const fs::path& kept : judging.kept_empty) {
    if (!korvex_platform::files::relative_below(content_dirs.routers, kept)) continue;
    for (fs::path folder = kept; folder != content_dirs.routers; folder = folder.parent_path()) {
      std::error_code ignored;
      bool holds_file = false;
      for (const auto& entry : fs::recursive_directory_iterator(folder, ignored)) {
        holds_file = holds_file || !entry.is_directory();
      }
      if (holds_file || fs::remove_all(folder, ignored) == 0 || ignored) break;
    }
  }

  // A second run works from whatever state the first left.
  const auto entries = content::read_installed(crash_dirs(root).record);
  const content::Installed* entry = content::find_installed(entries, CRASH_PACKAGE);
  const std::optional<std::string> version = entry ? std::optional(entry->version) : std::nullopt;
  korvex::Result<content::MessageLines, std::string> again = content::MessageLines{};
  switch (operation) {
    case CrashOperation::install:
    case CrashOperation::update:
    case CrashOperation::reinstall:
    case CrashOperation::big_install:
    case CrashOperation::big_update:
    case CrashOperation::twin_install:
    case CrashOperation::twin_update: again = run_crash_operation(root, operation); break;
    case CrashOperation::remove:
    case CrashOperation::big_remove:
    case CrashOperation::twin_remove:
      if (version) again = run_crash_operation(root, operation);
      break;
    case CrashOperation::rollback:
      if (version == "2") again = run_crash_operation(root, operation);
      break;
  }
  // A folder the other version turns into a file, holding a file the
  // player wrote to or someone put there, stays, and refuses the operation.
  const bool theirs_in_the_way = (!judging.edits.empty() || !judging.theirs.empty()) && !again &&
                                 again.error().ends_with(": something that isn't a file stands there");
  ASSERT_TRUE(again || theirs_in_the_way || (!refused.empty() && again.error() == refused))
      << "the operation run again: " << again.error();
  const auto after = crash_pc_problems(root, operation, judging);
  EXPECT_TRUE(after.empty()) << "after the operation run again:" << joined(after);
  if (!judging.kept_empty.empty()) {
    // Over them, a rollback to version 1 (or, the package removed, an
    // install of it) too places each item whose folder holds one.
    const auto now = content::read_installed(crash_dirs(root).record);
    const content::Installed* listed = content::find_installed(now, CRASH_PACKAGE);
    auto over = !listed                  ? content::install(crash_package_file(root, "1"), crash_dirs(root), {}, {})
                : listed->version == "2" ? content::rollback(CRASH_PACKAGE, crash_dirs(root))
                                         : korvex::Result<content::MessageLines, std::string>(content::MessageLines{});
    ASSERT_TRUE(over) << "over the folders left empty: " << over.error();
    const auto unplaced = placed_into_problems(root, judging.kept_empty);
    EXPECT_TRUE(unplaced.empty()) << "over the folders left empty:" << joined(unplaced);
  }

  // And a removal takes every file of the package back out.
  if (content::find_installed(content::read_installed(crash_dirs(root).record), CRASH_PACKAGE)) {
    auto removed = content::uninstall(CRASH_PACKAGE, crash_dirs(root));
    ASSERT_TRUE(removed) << "the removal after: " << removed.error();
  }
  judging.removed = true;
  const auto removed = crash_pc_problems(root, operation, judging);
  EXPECT_TRUE(removed.empty()) << "after the removal:" << joined(removed);
}

// The calls before which settling what the operation left at the snapshot
// is broken in on: the one `sub` picks (counted round its calls), or each;
// `looks`: among every call it makes, its looks too.
inline std::pair<long, long> settle_calls(const Prepared& pc, std::optional<long> sub, bool looks = false) {
  pc.restore(pc.snapshot);
  const long settles = calls_of(pc, "settle", looks);
  const long first = sub ? 1 + (*sub - 1) % std::max(settles, 1L) : 1;
  return {first, sub ? first : settles};
}

// One case: the helper broken in on as it says, and the end judged.
// Whether a case is among those asked for: all of them, or with
// KORVEX_CRASH_CASE="{way}@{call}" (as a failure names them: "settle-edit@14")
// only those, to look into one case again with its seed.
inline bool case_asked(const Case& c) {
  const char* asked = std::getenv("KORVEX_CRASH_CASE");
  if (asked == nullptr) return true;
  return std::string(way_word(c.way)) + "@" + std::to_string(c.at) == asked;
}

// The empty folder a call that failed once would have removed (its
// removal refused: it stays, as every removal passes over one), if any.
inline std::vector<fs::path> left_by(const std::string& call) {
  constexpr std::string_view REMOVING = "unlinkat ";
  if (!call.starts_with(REMOVING)) return {};
  const fs::path folder = call.substr(REMOVING.size());
  std::error_code error;
  if (!fs::is_directory(fs::symlink_status(folder, error)) || !fs::is_empty(folder, error)) return {};
  return {folder};
}

// The folders a text told stay (pruning passes over an empty one the system
// won't remove, and over one it couldn't look into): each named in one of
// those sentences.
inline std::vector<fs::path> told_staying(std::string_view told) {
  std::vector<fs::path> folders;
  for (std::string_view sentence : {content::EMPTY_FOLDER_STAYS, content::FOLDER_UNSEEN_STAYS}) {
    const std::size_t first = sentence.find("{}");
    const std::string_view head = sentence.substr(0, first);
    const std::string_view after = sentence.substr(first + 2, sentence.find("{}", first + 2) - first - 2);
    for (std::size_t at = told.find(head); at != std::string_view::npos; at = told.find(head, at + 1)) {
      const std::size_t start = at + head.size();
      const std::size_t end = told.find(after, start);
      if (end == std::string_view::npos) break;
      folders.emplace_back(std::string(told.substr(start, end - start)));
    }
  }
  return folders;
}

// The first call of `word` (from the PC as it stands) whose description
// starts with `start` and holds `holds`, among the calls that change files
// or (`looks`) every call; 0 when there is none.
inline long call_of(const Prepared& pc, std::string_view word, std::string_view start, std::string_view holds,
                    bool looks = false) {
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, word, looks);
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].starts_with(start) && calls[i].find(holds) != std::string::npos) return static_cast<long>(i) + 1;
  }
  ADD_FAILURE() << "no call of the " << word << " starts with " << start << " and holds " << holds;
  return 0;
}

// What a power cut that ended a helper's run keeps of each file whose bytes
// weren't all on disk: what of it was (a file written without waiting for
// the disk, nothing). Of the tally, the cut may keep more, as far as it
// counted: `sub` picks how much (-1: the tally gone, where nothing of it was
// on disk; none: what was on disk).
inline void keep_what_was_on_disk(const HelperEnd& end, const fs::path& tally, std::optional<long> sub) {
  for (const auto& [file, on_disk] : end.unflushed) {
    const std::uintmax_t length = fs::file_size(file);
    std::uintmax_t kept = std::min(on_disk, length);
    if (file == tally && sub) {
      if (*sub < 0 && on_disk == 0) {
        fs::remove(tally);
        continue;
      }
      kept = std::clamp(static_cast<std::uintmax_t>(std::max(*sub, 0L)), kept, length);
    }
    fs::resize_file(file, kept);
  }
}

// The game's file at each name the operation adds where nothing stands (in a
// folder that does): empty (`kind` 0), or holding the new version's very
// bytes; each must stay the game's.
inline void make_game_files(const fs::path& root, CrashOperation operation, int kind, Judging& judging) {
  for (const fs::path& name : added_files(root, operation)) {
    if (fs::exists(fs::symlink_status(name)) || !fs::is_directory(fs::symlink_status(name.parent_path()))) continue;
    const std::string bytes = kind == 0 ? std::string() : version_bytes(root, operation, name).value_or("");
    std::ofstream(name, std::ios::binary) << bytes;
    // (Made again where the one made before no longer stands: each is the
    // game's.)
    const auto made = judging.theirs.find(name);
    if (made != judging.theirs.end() && made->second == bytes) {
      int& times = judging.times_put[name];
      times = std::max(times, 1) + 1;
    }
    judging.theirs.insert_or_assign(name, bytes);
  }
}

inline void explore(const Prepared& pc, CrashOperation operation, const Case& c, unsigned seed) {
  if (!case_asked(c)) return;
  SCOPED_TRACE(case_name(operation, c, seed));
  pc.put_back();
  const std::string word(crash_operation_word(operation));
  const fs::path& root = pc.root;
  const long at = c.at;
  // The operation killed there, as the ways that settle after it start.
  const auto killed = [&] {
    const HelperEnd end = run_helper(pc, word, "--die-before-call", at);
    EXPECT_EQ(end.code, 128 + 9) << "the helper was to die at this call";
    return end;
  };
  switch (c.way) {
    case Way::kill: {
      const HelperEnd end = killed();
      SCOPED_TRACE("killed before " + end.call);
      expect_whole_and_going_on(pc, operation, {});
      return;
    }
    case Way::power_cut: {
      const HelperEnd end = run_helper(pc, word, "--power-cut-before-call", at);
      SCOPED_TRACE("cut off before " + end.call);
      EXPECT_EQ(end.code, 128 + 9) << "the helper was to die at this call";
      // (The tally, what the install put on disk before its first move. The
      // room kept for settling's note is on disk before the tally is made.)
      if (fs::exists(fs::symlink_status(tally_of(root)))) {
        EXPECT_EQ(end.unflushed.count(room_of(root)), 0u) << "the room kept for the note wasn't on disk";
      }
      keep_what_was_on_disk(end, tally_of(root), c.sub);
      expect_whole_and_going_on(pc, operation, {});
      return;
    }
    case Way::settle_cut: {
      const HelperEnd end = killed();
      SCOPED_TRACE("killed before " + end.call);
      pc.keep_snapshot();
      const bool power = c.variant / 2 == 1;
      const auto [first, last] = settle_calls(pc, c.sub);
      for (long call = first + c.part; call <= last; call += c.parts) {
        pc.restore(pc.snapshot);
        const HelperEnd settling =
            run_helper(pc, "settle", power ? "--power-cut-before-call" : "--die-before-call", call);
        SCOPED_TRACE("settling " + std::string(SETTLE_CUTS[c.variant / 2]) + " before its call " +
                     std::to_string(call) + ": " + settling.call);
        // (Where settling made fewer calls, nothing broke in on it.)
        EXPECT_EQ(settling.code, settling.call.empty() ? 0 : 128 + 9) << "settling was to die at this call";
        if (power) keep_what_was_on_disk(settling, tally_of(root), std::nullopt);
        // (An update's names: each of settling's calls in turn, the game's
        // files by turns.)
        Judging judging{.may_tell = true};
        if (plain_operation(operation) == CrashOperation::update) {
          make_game_files(root, operation, c.sub ? c.variant % 2 : static_cast<int>((c.variant + call) % 2), judging);
        }
        expect_whole_and_going_on(pc, operation, judging);
        if (::testing::Test::HasFailure()) return;
      }
      return;
    }
    case Way::settle: {
      const HelperEnd end = killed();
      SCOPED_TRACE("killed before " + end.call);
      pc.keep_snapshot();
      // Where one whole settling ends, and how many calls it makes.
      (void)content::settle_for_showing(crash_dirs(root));
      const auto whole = tree_of(root);
      const auto [first, last] = settle_calls(pc, c.sub);
      for (long call = first + c.part; call <= last; call += c.parts) {
        pc.restore(pc.snapshot);
        const HelperEnd settling = run_helper(pc, "settle", "--die-before-call", call);
        SCOPED_TRACE("settling killed before its call " + std::to_string(call) + ": " + settling.call);
        (void)content::settle_for_showing(crash_dirs(root));
        EXPECT_EQ(tree_of(root), whole) << "settling cut off and run again ends elsewhere than one whole settling";
        if (::testing::Test::HasFailure()) return;
      }
      expect_whole_and_going_on(pc, operation, {});
      return;
    }
    case Way::settle_fault:
    case Way::settle_edit: {
      const HelperEnd end = killed();
      SCOPED_TRACE("killed before " + end.call);
      pc.keep_snapshot();
      const auto [first, last] = settle_calls(pc, c.sub, c.way == Way::settle_fault);
      for (long call = first + c.part; call <= last; call += c.parts) {
        pc.restore(pc.snapshot);
        if (c.way == Way::settle_fault) {
          // The fault passes: the next settling finishes, and nothing was
          // set aside for it. What the first said is the system's refusal,
          // naming a path; where it said nothing, it was done, and left
          // everything whole.
          const HelperEnd settling = run_helper(pc, "settle", "--fail-any-call", call, {ERRORS[c.variant]});
          SCOPED_TRACE("settling's call " + std::to_string(call) + " failed: " + settling.call);
          EXPECT_EQ(settling.error.find("couldn't be trusted"), std::string::npos) << settling.error;
          std::vector<fs::path> kept = left_by(settling.call);
          for (fs::path& folder : told_staying(settling.error + settling.lines)) kept.push_back(std::move(folder));
          if (settling.code == 0) {
            const auto problems = crash_pc_problems(root, operation, {.as_it_stands = true, .kept_empty = kept});
            EXPECT_TRUE(problems.empty()) << "a settling that failed said nothing, and left:" << joined(problems);
          }
          expect_whole_and_going_on(pc, operation, {.kept_empty = kept});
        } else {
          const HelperEnd settling =
              run_helper(pc, "settle", "--edit-before-call", call, {std::string(edit_word(EDITS[c.variant])), word});
          SCOPED_TRACE("the player wrote before settling's call " + std::to_string(call) + ": " + settling.call);
          expect_whole_and_going_on(pc, operation, {.edits = settling.edited, .may_tell = true});
        }
        if (::testing::Test::HasFailure()) return;
      }
      return;
    }
    case Way::edit: {
      const HelperEnd end = run_helper(pc, word, "--edit-before-call", at, {std::string(edit_word(EDITS[c.variant]))});
      SCOPED_TRACE("the player wrote before " + end.call);
      EXPECT_TRUE(end.code == 0 || end.code == 1) << "the operation ended with " << end.code.value_or(-1);
      expect_whole_and_going_on(pc, operation, {.edits = end.edited, .may_tell = true}, end.error);
      return;
    }
    case Way::fault: {
      const HelperEnd end = run_helper(pc, word, "--fail-any-call", at, {ERRORS[c.variant]});
      SCOPED_TRACE("the operation's call failed: " + end.call);
      ASSERT_TRUE(end.code == 0 || end.code == 1) << "the operation ended with " << end.code.value_or(-1);
      std::vector<fs::path> kept = left_by(end.call);
      for (fs::path& folder : told_staying(end.error + end.lines)) kept.push_back(std::move(folder));
      // A router left out, as the installed routers couldn't be read while
      // the call failed, goes in when the version listed is installed again.
      const std::string unread = korvex_records::format(content::ROUTERS_UNREAD, "", "");
      if (end.code == 0 && end.lines.find(unread.substr(0, unread.find('`'))) != std::string::npos) {
        const auto entries = content::read_installed(crash_dirs(root).record);
        const content::Installed* listed = content::find_installed(entries, CRASH_PACKAGE);
        ASSERT_TRUE(listed) << end.lines;
        auto again = content::install(crash_package_file(root, listed->version), crash_dirs(root), {}, {});
        ASSERT_TRUE(again) << "installed again: " << again.error();
      } else if (end.code == 0) {
        // Done as it says, but for what it says it couldn't tidy up yet.
        const std::string left = korvex_records::format(content::TIDYING_LEFT, "");
        if (end.lines.find(left.substr(0, left.find('('))) == std::string::npos) {
          const auto problems = crash_pc_problems(root, operation, {.as_it_stands = true, .kept_empty = kept});
          EXPECT_TRUE(problems.empty()) << "the operation said it was done, and left:" << joined(problems);
        }
      } else {
        EXPECT_FALSE(end.error.empty()) << "a failure says why";
        // One line, which says so where it leaves its journal to the next
        // settling.
        EXPECT_EQ(end.error.find('\n'), std::string::npos) << end.error;
        if (fs::exists(fs::symlink_status(journal_of(root)))) {
          EXPECT_NE(end.error.find(LEFT_TO_SETTLE), std::string::npos) << end.error;
        }
        if (plain_operation(operation) == CrashOperation::remove || operation == CrashOperation::big_remove) {
          // A removal that failed keeps the package listed, what it deleted
          // deleted: removed again, it goes.
          auto again = content::uninstall(CRASH_PACKAGE, crash_dirs(root));
          ASSERT_TRUE(again) << "the removal again: " << again.error();
          const auto problems = crash_pc_problems(root, operation, {.removed = true, .kept_empty = kept});
          EXPECT_TRUE(problems.empty()) << "after the removal again:" << joined(problems);
          return;
        }
      }
      expect_whole_and_going_on(pc, operation, {.kept_empty = kept});
      return;
    }
    case Way::game_files: {
      const HelperEnd end = killed();
      SCOPED_TRACE("killed before " + end.call);
      Judging judging{.may_tell = true};
      const auto make = [&] { make_game_files(root, operation, c.variant, judging); };
      make();
      if (c.sub) {
        // One of settling's calls fails once; then the game makes its files
        // again where none stands.
        pc.keep_snapshot();
        const long call = settle_calls(pc, c.sub, true).first;
        pc.restore(pc.snapshot);
        const HelperEnd settling = run_helper(pc, "settle", "--fail-any-call", call, {"EIO"});
        SCOPED_TRACE("settling's call " + std::to_string(call) + " failed: " + settling.call);
        // What it told stays (a folder pruning couldn't look into, an empty
        // one it couldn't remove) stays, as after the settle fault way.
        judging.kept_empty = left_by(settling.call);
        for (fs::path& folder : told_staying(settling.error + settling.lines)) {
          judging.kept_empty.push_back(std::move(folder));
        }
        make();
      }
      expect_whole_and_going_on(pc, operation, judging);
      return;
    }
    case Way::full_disk: {
      const HelperEnd end = run_helper(pc, word, "--full-disk-from-call", at);
      SCOPED_TRACE("the disk full from " + end.call);
      EXPECT_TRUE(end.code == 0 || end.code == 1) << "the operation ended with " << end.code.value_or(-1);
      // A failure that leaves its journal to the next settling says so, on
      // its one line.
      if (end.code == 1) {
        EXPECT_EQ(end.error.find('\n'), std::string::npos) << end.error;
        if (fs::exists(fs::symlink_status(journal_of(root)))) {
          EXPECT_NE(end.error.find(LEFT_TO_SETTLE), std::string::npos) << end.error;
        }
      }
      expect_whole_and_going_on(pc, operation, {});
      return;
    }
    case Way::planted: {
      const HelperEnd end = killed();
      SCOPED_TRACE("killed before " + end.call);
      const auto names = journal_names(root);
      if (!names) return;  // killed before its journal
      // Someone else's bytes at every free name, but in a folder that stands
      // (or would) where a file of the version set aside goes back.
      constexpr std::string_view SOMEONE_ELSES = "someone else's";
      std::vector<const JournalName*> planted;
      for (const JournalName& name : *names) {
        if (fs::exists(fs::symlink_status(name.name))) continue;
        bool in_the_way = false;
        for (fs::path folder = name.name.parent_path(); folder != root; folder = folder.parent_path()) {
          in_the_way = in_the_way || std::any_of(names->begin(), names->end(), [&](const JournalName& other) {
                         return other.kind != JournalName::Kind::temporary && other.file == folder;
                       });
        }
        std::error_code no_folder;
        if (!in_the_way) fs::create_directories(name.name.parent_path(), no_folder);
        if (in_the_way || no_folder) continue;
        std::ofstream(name.name, std::ios::binary) << SOMEONE_ELSES;
        planted.push_back(&name);
      }
      // At a temporary name or a kept copy's, it stays as it is, through
      // the operation run again and the removal after (but in a folder the
      // operation made, where it would make the item someone else's when the
      // operation runs again: it goes once settled); at an old copy's name it
      // may be the player's, written to while the file stood aside: back at
      // the file's name, or beside it, and told.
      Judging judging;
      std::vector<fs::path> in_made_folders;
      for (const JournalName* name : planted) {
        if (name->kind == JournalName::Kind::old_copy) {
          judging.theirs.emplace(name->file, SOMEONE_ELSES);
          judging.may_tell = true;
        } else if (!fs::is_directory(pc.pristine / name->name.parent_path().lexically_relative(root))) {
          in_made_folders.push_back(name->name);
        } else {
          judging.theirs.emplace(name->name, SOMEONE_ELSES);
        }
      }
      const auto told = content::settle_for_showing(crash_dirs(root));
      EXPECT_TRUE(!told || (judging.may_tell && tells_kept(*told))) << *told;
      const content::ContentDirs dirs = crash_dirs(root);
      for (const JournalName* name : planted) {
        if (name->kind != JournalName::Kind::old_copy) EXPECT_EQ(read_text(name->name), SOMEONE_ELSES) << name->name;
      }
      for (const fs::path& name : in_made_folders) {
        fs::remove(name);
        // The folders that held only what was planted (settling left them,
        // as they weren't empty then) go too.
        for (fs::path folder = name.parent_path();
             folder != dirs.routers && folder != dirs.scenarios && folder != dirs.addons && folder != dirs.devices;
             folder = folder.parent_path()) {
          std::error_code ignored;
          if (!fs::is_empty(folder, ignored) || !fs::remove(folder, ignored)) break;
        }
      }
      expect_whole_and_going_on(pc, operation, judging);
      return;
    }
  }
}

// The calls of an operation just after it moved a file into place, as the
// planted way takes them: each write of its tally that follows a move.
inline std::vector<long> tally_writes_after_moves(const Prepared& pc, CrashOperation operation) {
  pc.put_back();
  const std::vector<std::string> calls = calls_made(pc, crash_operation_word(operation));
  std::vector<long> after;
  for (std::size_t i = 1; i < calls.size(); ++i) {
    if (calls[i].starts_with("write ") && calls[i].ends_with(".journal.made") && calls[i - 1].starts_with("rename") &&
        calls[i - 1].find(".tmp-") != std::string::npos && calls[i - 1].find(".old.tmp-") == std::string::npos) {
      after.push_back(static_cast<long>(i) + 1);
    }
  }
  return after;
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

// PCs worked on at once (most of a case's time goes to starting the helper
// and waiting for the disk).
inline constexpr std::size_t PCS = 4;
// The cases of the other ways the test command runs for each operation.
inline constexpr std::size_t SAMPLED = 48;
// The most a tally counts for the small package: every change before the
// record (each file set aside, made and moved).
inline constexpr long MOST_TALLY = 64;

// Runs the cases over PCS PCs at once, each prepared for the operation.
inline void run_cases(CrashOperation operation, const std::vector<Case>& cases, unsigned seed) {
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (std::size_t worker = 0; worker < std::min(PCS, cases.size()); ++worker) {
    workers.emplace_back([&] {
      const Prepared pc(operation);
      for (std::size_t index = next++; index < cases.size(); index = next++) {
        explore(pc, operation, cases[index], seed);
        if (::testing::Test::HasFatalFailure()) return;
      }
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// How many file calls the operation makes, on a PC of its own: those that
// change files, or (`looks`) every one.
inline long calls_of_operation(CrashOperation operation, bool looks = false) {
  const Prepared counting(operation);
  return calls_of(counting, crash_operation_word(operation), looks);
}

// The operation killed before each of its file calls in turn, then at each
// write of its tally just after it moved a file into place with names
// planted (an update also with the game's files made at the names it adds
// after each kill), each case judged by explore.
inline void kill_before_every_call(CrashOperation operation) {
  const long calls = calls_of_operation(operation);
  ASSERT_GT(calls, 20);
  std::vector<Case> cases;
  for (long at = 1; at <= calls; ++at) cases.push_back({Way::kill, at, std::nullopt});
  std::vector<long> after_moves;
  {
    const Prepared listing(operation);
    after_moves = tally_writes_after_moves(listing, operation);
  }
  for (long at : after_moves) cases.push_back({Way::planted, at, std::nullopt});
  // An update killed at each call leaves the names it adds to the game,
  // which makes a file of its own at each where nothing stands (empty, or
  // holding version 2's very bytes, by turns).
  const bool game = plain_operation(operation) == CrashOperation::update;
  if (game) {
    for (long at = 1; at <= calls; ++at) cases.push_back({Way::game_files, at, std::nullopt, static_cast<int>(at % 2)});
  }
  run_cases(operation, cases, 0);
  std::cout << crash_operation_word(operation) << ": killed before each of its " << calls << " file calls"
            << (game ? ", the game's files made after each" : "") << ", and " << after_moves.size()
            << " planted where its tally counts a file moved\n";
}

// The operation broken in on in every other way at a sample of its calls
// drawn from the seed (crash_seed), or (explore_all) every way at every call.
inline void every_other_way_at_a_sample(CrashOperation operation) {
  const long calls = calls_of_operation(operation);
  ASSERT_GT(calls, 20);
  // The fault way breaks in on every call, its looks too.
  const long every_call = calls_of_operation(operation, true);
  ASSERT_GT(every_call, calls);
  const bool all = explore_all();
  const unsigned seed = crash_seed();
  std::vector<Way> ways = {Way::power_cut,    Way::settle, Way::full_disk, Way::planted,
                           Way::settle_fault, Way::fault,  Way::settle_cut};
  if (!edited_files(fs::path("/"), operation).empty()) {
    ways.push_back(Way::edit);
    ways.push_back(Way::settle_edit);
  }
  if (plain_operation(operation) == CrashOperation::update) ways.push_back(Way::game_files);
  const auto calls_of_way = [&](Way way) { return way == Way::fault ? every_call : calls; };
  std::vector<Case> cases;
  if (all) {
    for (Way way : ways) {
      for (long at = 1; at <= calls_of_way(way); ++at) {
        for (int variant = 0; variant < variants_of(way); ++variant) {
          if (way == Way::power_cut) {
            for (long length = -1; length <= MOST_TALLY; ++length) cases.push_back({way, at, length});
          } else {
            cases.push_back({way, at, std::nullopt, variant});
          }
        }
      }
    }
  } else {
    std::mt19937 draw(seed);
    for (std::size_t n = 0; n < SAMPLED; ++n) {
      const Way way = ways[n % ways.size()];
      const long at = std::uniform_int_distribution<long>(1, calls_of_way(way))(draw);
      std::optional<long> sub;
      if (way == Way::power_cut) sub = std::uniform_int_distribution<long>(-1, MOST_TALLY)(draw);
      if (way == Way::settle || way == Way::settle_fault || way == Way::settle_edit || way == Way::game_files ||
          way == Way::settle_cut) {
        sub = std::uniform_int_distribution<long>(1, 1 << 20)(draw);
      }
      const int variant = std::uniform_int_distribution<int>(0, variants_of(way) - 1)(draw);
      cases.push_back({way, at, sub, variant});
    }
  }
  run_cases(operation, cases, seed);
  std::cout << crash_operation_word(operation) << ": " << cases.size() << " cases of " << ways.size() << " ways over "
            << calls << " file calls (" << every_call << " with its looks; seed " << seed
            << (all ? ", the whole space" : "") << ")\n";
}

}  // namespace korvex_content::testing
