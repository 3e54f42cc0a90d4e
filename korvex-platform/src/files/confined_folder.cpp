// What both systems share of confined folders: the walk down a relative path
// part by part (each part opened by the system's own code), the sentences of
// the errors, the check of what stands at a file's name before it is replaced
// or removed, the names of temporary files and the sweep of those that
// interrupted saves left behind, and the names of what is set aside.
#include "korvex/platform/files/confined_folder.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "korvex/base/system.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/processes/process.hpp"
#include "files/confined_shared.hpp"
#include "files/file_calls.hpp"

namespace korvex_platform::files {

namespace fs = std::filesystem;

namespace {

// Builds the shared operations of ConfinedFolder on the calls each system provides. write_whole
// checks what stands at the name, sweeps leftovers, writes a fresh temporary and moves it over the
// name, so the old content stays until the new one is complete. The sweep reads the process id
// back out of names made by temporary_suffix, so both must keep one format. remove_tree empties
// folders with a stack of open ones. Handles are owned, with NO_HANDLE meaning none: moves hand
// them over and destructors close them.
constexpr std::string_view TEMPORARY_MARK = ".tmp-";
constexpr int MOST_REFUSED_NAMES = 100;
constexpr std::string_view NOT_BELOW = "not a path below the folder";

// Ten digits are enough for the largest 32-bit number, 4294967295, and few enough that std::stoull
// in temporary_owner can't overflow.
bool digits(std::string_view text) {
  if (text.empty() || text.size() > 10) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The process id of a temporary file's name "{anything}.tmp-{pid}-{n}" whose
// first part is `stem` (any stem when it is empty); none for any other name.
std::optional<std::uint32_t> temporary_owner(std::string_view name, std::string_view stem) {
  // The last mark counts, so a stem may hold the mark itself. "log.txt.tmp-4120-7" has it at 7,
  // leaving "4120-7", whose first dash parts the process id 4120 from the count 7. With the mark
  // at 0 there is no stem, and the name is passed over.
  const std::size_t mark = name.rfind(TEMPORARY_MARK);
  if (mark == std::string_view::npos || mark == 0) return std::nullopt;
  if (!stem.empty() && name.substr(0, mark) != stem) return std::nullopt;
  const std::string_view rest = name.substr(mark + TEMPORARY_MARK.size());
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || !digits(rest.substr(0, dash)) || !digits(rest.substr(dash + 1))) {
    return std::nullopt;
  }
  const std::uint64_t pid = std::stoull(std::string(rest.substr(0, dash)));
  if (pid > UINT32_MAX) return std::nullopt;
  return static_cast<std::uint32_t>(pid);
}

}  // namespace

}  // namespace korvex_platform::files

namespace korvex_platform::platform {

// The process id keeps two processes apart, the atomic count two threads of one process.
// temporary_owner parses this very form, so both must change together.
std::string temporary_suffix() {
  static std::atomic<unsigned> counter{0};
  return std::string(".tmp-") + std::to_string(korvex_base::system::current_process_id()) + "-" +
         std::to_string(counter.fetch_add(1));
}

// A path without a parent, such as "a.txt", is swept in the current folder. The function is
// noexcept, so an exception let through would end the process.
void remove_stale_temporaries(const std::filesystem::path& path) noexcept {
  try {
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    auto opened = files::ConfinedFolder::open_root(folder);
    if (opened) opened->remove_stale_temporaries(path.filename());
  } catch (...) {
    // Sweeping is a courtesy: a save never fails because of it.
  }
}

}  // namespace korvex_platform::platform

namespace korvex_platform::files {

// What comes back without an error is none, file or other. The caller decides about other:
// write_whole refuses it, while remove_file on Linux removes it.
Confined<EntryKind> file_or_nothing(const ConfinedFolder& folder, const fs::path& name) {
  auto there = folder.kind(name);
  if (!there) return there;
  if (*there == EntryKind::link) return link_at(folder.path() / name);
  if (*there == EntryKind::folder) return korvex::Err{folder_error(folder.path() / name)};
  return there;
}

std::string confined_error_text(const ConfinedError& error) {
  const std::string path = path_text(error.path);
  if (error.kind == ConfinedError::Kind::link) {
    const std::size_t at = LINK_REFUSED.find("{}");
    std::string text(LINK_REFUSED.substr(0, at));
    text += path;
    text += LINK_REFUSED.substr(at + 2);
    return text;
  }
  return path + ": " + error.text;
}

fs::path temporary_name(const fs::path& name) {
  fs::path temporary = name;
  temporary += platform::temporary_suffix();
  return temporary;
}

// Works on the text alone: links aren't resolved and nothing needs to exist. With root "/data",
// "/data/a/./b/" gives "a/b", "/data" itself an empty path, and "/data/../etc" becomes "../etc"
// and gives none.
std::optional<fs::path> relative_below(const fs::path& root, const fs::path& path) {
  const fs::path relative = path.lexically_normal().lexically_relative(root.lexically_normal());
  if (relative.empty()) return std::nullopt;
  if (relative == ".") return fs::path();
  fs::path parts;
  for (const fs::path& part : relative) {
    if (part == "..") return std::nullopt;
    if (part.empty() || part == ".") continue;
    parts /= part;
  }
  return parts;
}

// Each part is opened through the folder opened before it. ".." is refused even where "a/../b"
// would stay below, and a rooted path because joining it would drop path_. With no part left, as
// for ".", the caller still gets a handle of its own.
Confined<ConfinedFolder> ConfinedFolder::open(const fs::path& relative) const {
  const auto not_below = [&] {
    return korvex::Err{ConfinedError{ConfinedError::Kind::other, path_ / relative, std::string(NOT_BELOW)}};
  };
  if (relative.has_root_path()) return not_below();
  std::optional<ConfinedFolder> folder;
  for (const fs::path& part : relative) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return not_below();
    auto inner = (folder ? *folder : *this).open_child(part);
    if (!inner) return inner;
    folder.emplace(std::move(*inner));
  }
  if (!folder) return open_child(".");
  return std::move(*folder);
}

// A leftover goes only when its process is gone. This process's own names are passed over, since
// another thread may be writing one right now. A failed removal doesn't stop the sweep: the rest
// is still tried, and the first error is returned.
Confined<void> ConfinedFolder::remove_stale(const std::function<bool(std::string_view)>& wanted) const {
  auto entries = list();
  if (!entries) return korvex::Err{std::move(entries).error()};
  const std::uint32_t self = korvex_base::system::current_process_id();
  std::optional<ConfinedError> failed;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind != EntryKind::file) continue;
    const std::string name = utf8_from_path(entry.name);
    if (!wanted(name)) continue;
    const auto owner = temporary_owner(name, {});
    if (!owner || *owner == self || process::is_alive(*owner)) continue;
    if (auto removed = remove_file(entry.name); !removed && !failed) failed = std::move(removed).error();
  }
  if (failed) return korvex::Err{std::move(*failed)};
  return korvex::ok();
}

// Takes the temporaries made for `name` and drops the error. An empty name would match those of
// every stem.
void ConfinedFolder::remove_stale_temporaries(const fs::path& name) const {
  const std::string stem = utf8_from_path(name);
  (void)remove_stale([&](std::string_view entry) { return temporary_owner(entry, stem).has_value(); });
}

Confined<void> ConfinedFolder::remove_all_stale_temporaries() const {
  return remove_stale([](std::string_view entry) { return temporary_owner(entry, {}).has_value(); });
}

Confined<void> ConfinedFolder::write_whole(const fs::path& name, std::string_view bytes, Flush flush) const {
  auto there = file_or_nothing(*this, name);
  if (!there) return korvex::Err{std::move(there).error()};
  if (*there == EntryKind::other) {
    return korvex::Err{ConfinedError{ConfinedError::Kind::not_file, path_ / name, std::string(NOT_WRITTEN_OVER)}};
  }
  remove_stale_temporaries(name);
  const fs::path temporary = temporary_name(name);
  // The temporary stands in the same folder as its target. `flush` goes to the write before it
  // goes to the move, as the bytes must be on disk before the name leads to them.
  if (auto written = write_new(temporary, bytes, flush); !written) return korvex::Err{std::move(written).error()};
  if (auto moved = move_over(temporary, name, flush); !moved) {
    (void)remove_file(temporary);
    return moved;
  }
  return korvex::ok();
}

// For t holding a file a and a folder d with b in it: a is removed, d is entered, b is removed, d
// is removed through t, and t through this folder. The first failure ends the walk, and what was
// removed before it stays removed.
Confined<void> ConfinedFolder::remove_tree(const fs::path& name) const {
  auto kind = this->kind(name);
  if (!kind) return korvex::Err{std::move(kind).error()};
  auto top = remove_or_open(name, *kind);
  if (!top) return korvex::Err{std::move(top).error()};
  if (!*top) return korvex::ok();
  // The folders being emptied, each with what it held when it was opened and
  // how far that went, the outermost first.
  struct Level {
    ConfinedFolder folder;
    fs::path name;
    std::vector<FolderEntry> entries;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  const auto enter = [&](ConfinedFolder folder, const fs::path& entry) -> Confined<void> {
    if (levels.size() == MOST_TREE_DEPTH) {
      return korvex::Err{ConfinedError{ConfinedError::Kind::other, folder.path(), std::string(TOO_DEEP)}};
    }
    auto entries = folder.list();
    if (!entries) return korvex::Err{std::move(entries).error()};
    levels.push_back(Level{std::move(folder), entry, std::move(*entries), 0});
    return korvex::ok();
  };
  if (auto entered = enter(std::move(**top), name); !entered) return entered;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.entries.size()) {
      // Copied and counted before enter runs: enter may grow levels and move them, after which
      // `level` must not be used.
      const FolderEntry entry = level.entries[level.next++];
      auto inner = level.folder.remove_or_open(entry.name, entry.kind);
      if (!inner) return korvex::Err{std::move(inner).error()};
      if (*inner) {
        if (auto entered = enter(std::move(**inner), entry.name); !entered) return entered;
      }
      continue;
    }
    // Emptied: it is let go of (Windows removes no folder that is held) and
    // removed from the folder holding it.
    const fs::path emptied = std::move(level.name);
    levels.pop_back();
    // Chosen after the pop, so the last level is now the parent; with none left, the emptied
    // folder stood directly in this one.
    const ConfinedFolder& holder = levels.empty() ? *this : levels.back().folder;
    if (auto removed = holder.remove_folder(emptied); !removed) {
      if (removed.error().kind != ConfinedError::Kind::link) return removed;
      // Swapped for a link since it was opened: the link goes as itself.
      auto gone = holder.remove_or_open(emptied, EntryKind::link);
      if (!gone) return korvex::Err{std::move(gone).error()};
    }
  }
  return korvex::ok();
}

Confined<FileLock> ConfinedFolder::take_lock(const fs::path& name, LockMode mode) const {
  return lock(name, mode == LockMode::exclusive, true);
}

Confined<FileLock> ConfinedFolder::try_lock(const fs::path& name) const { return lock(name, true, false); }

// The handle held so far is closed first, or it would leak. The source is left with NO_HANDLE, so
// that its destructor doesn't close the handle taken over.
ConfinedFolder& ConfinedFolder::operator=(ConfinedFolder&& other) noexcept {
  if (this != &other) {
    if (handle_ != NO_HANDLE) platform::close_handle(handle_);
    handle_ = std::exchange(other.handle_, NO_HANDLE);
    path_ = std::move(other.path_);
    resolved_ = std::move(other.resolved_);
    reached_ = std::move(other.reached_);
  }
  return *this;
}

// The time is UTC and written without colons, which Windows file names can't hold: 14:07:09 ends
// the stamp in "-140709".
std::string refused_stamp() {
  const auto now = std::chrono::system_clock::now();
  const auto day = std::max(std::chrono::floor<std::chrono::days>(now), std::chrono::sys_days{});
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss time(std::chrono::floor<std::chrono::seconds>(now - day));
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u-%02d%02d%02d", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

Confined<fs::path> ConfinedFolder::move_refused(const fs::path& name, std::string_view stamp) const {
  fs::path refused = name;
  refused += std::string(REFUSED_MARK) + std::string(stamp);
  // Tries the name without a number, then with "-2" up to "-100". move_new itself refuses a taken
  // name, so no earlier look is needed that could be outdated by the move.
  for (int tried = 1;; ++tried) {
    fs::path candidate = refused;
    if (tried > 1) candidate += "-" + std::to_string(tried);
    auto moved = move_new(name, candidate);
    if (moved) return candidate;
    if (moved.error().kind != ConfinedError::Kind::exists || tried == MOST_REFUSED_NAMES) {
      return korvex::Err{std::move(moved).error()};
    }
  }
}

AppendedFile& AppendedFile::operator=(AppendedFile&& other) noexcept {
  if (this != &other) {
    if (handle_ != NO_HANDLE) platform::close_handle(handle_);
    handle_ = std::exchange(other.handle_, NO_HANDLE);
    path_ = std::move(other.path_);
  }
  return *this;
}

AppendedFile::~AppendedFile() {
  if (handle_ != NO_HANDLE) platform::close_handle(handle_);
}

ConfinedFolder::~ConfinedFolder() {
  if (handle_ != NO_HANDLE) platform::close_handle(handle_);
}

}  // namespace korvex_platform::files
