// The journal of an operation on installed.toml, its lock, and settling what
// a cut-off operation left behind: an install taken back, a removal carried
// to its end.
#include "content/transaction.hpp"

#include <chrono>
#include <iterator>
#include <thread>
#include <system_error>

#include "content/stamps.hpp"
#include "korvex/content/content/installed_packages.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/records/record/codec.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_records::record {

template <>
struct Record<korvex_content::content::PendingFile> {
  using F = korvex_content::content::PendingFile;
  static constexpr std::string_view name = "PendingFile";
  static constexpr auto fields = std::make_tuple(required("path", &F::path), optional("digest", &F::digest));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::content::PendingAside> {
  using A = korvex_content::content::PendingAside;
  static constexpr std::string_view name = "PendingAside";
  static constexpr auto fields = std::make_tuple(required("path", &A::path), required("aside", &A::aside));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

template <>
struct Record<korvex_content::content::Pending> {
  using P = korvex_content::content::Pending;
  static constexpr std::string_view name = "Pending";
  static constexpr auto fields =
      std::make_tuple(required("operation", &P::operation), required("package", &P::package),
                      required("before", &P::before), optional("record", &P::record), optional("roots", &P::roots),
                      optional("folders", &P::folders), optional("file", &P::file), optional("aside", &P::aside));
  static constexpr UnknownKeys unknown_keys = UnknownKeys::ignore;
};

}  // namespace korvex_records::record

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;
namespace record = korvex_records::record;
using korvex_platform::files::path_error;

namespace {

constexpr auto LOCK_PATIENCE = std::chrono::seconds(2);
constexpr std::string_view UNKNOWN_OPERATION = "an operation Korvex doesn't know: `{}`";

korvex::Err<std::string> confined_failure(const files::ConfinedError& error) {
  return korvex::Err{files::confined_error_text(error)};
}

korvex::Result<Pending, std::string> read_pending(const fs::path& journal) {
  auto text = files::read_text(journal);
  if (!text) return korvex::Err{path_error(journal, text.error())};
  auto pending = parse_pending(*text);
  if (!pending) return korvex::Err{path_error(journal, pending.error())};
  return std::move(*pending);
}

// Takes an install back: what it created goes, what it set aside comes back,
// the folders it made go when empty. A file that was to be set aside and
// isn't (the install stopped before it moved it, or it was put back already)
// is the old copy itself, and stays.
korvex::Result<void, std::string> take_back(const Pending& pending) {
  RootedFolders folders(pending.roots);
  std::map<fs::path, const PendingAside*> asides;
  for (const PendingAside& aside : pending.aside) asides.emplace(aside.path, &aside);
  for (const PendingFile& file : pending.file) {
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    const auto aside = asides.find(file.path);
    if (aside != asides.end()) {
      auto kept = holder->first->kind(aside->second->aside.filename());
      if (!kept) return confined_failure(kept.error());
      if (*kept == files::EntryKind::none) continue;
      auto back = holder->first->move_over(aside->second->aside.filename(), holder->second, files::Flush::no);
      if (!back) return confined_failure(back.error());
      continue;
    }
    if (auto removed = holder->first->remove_file(holder->second); !removed) return confined_failure(removed.error());
  }
  folders.forget();
  for (auto folder = pending.folders.rbegin(); folder != pending.folders.rend(); ++folder) {
    auto holder = folders.holder_of(*folder);
    if (holder) (void)holder->first->remove_folder(holder->second);
    folders.forget();
  }
  return korvex::ok();
}

// Drops the old copies an install that was recorded had set aside.
korvex::Result<void, std::string> drop_asides(const Pending& pending) {
  RootedFolders folders(pending.roots);
  for (const PendingAside& aside : pending.aside) {
    auto holder = folders.holder_of(aside.aside);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    if (auto removed = holder->first->remove_file(holder->second); !removed) return confined_failure(removed.error());
  }
  return korvex::ok();
}

// Carries a removal to its end: each file still holding what was installed
// goes, the emptied folders go, the record is written.
korvex::Result<void, std::string> carry_on(const fs::path& record, const Pending& pending) {
  RootedFolders folders(pending.roots);
  std::vector<char> buffer(std::size_t{1} << 16);
  for (const PendingFile& file : pending.file) {
    auto holder = folders.holder_of(file.path);
    if (!holder) {
      if (holder.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(holder.error());
    }
    auto now = confined_digest(*holder->first, holder->second, buffer);
    if (!now) {
      if (now.error().kind == files::ConfinedError::Kind::missing) continue;
      return confined_failure(now.error());
    }
    if (*now != file.digest) continue;  // changed since: it stays, as a removal keeps it
    if (auto removed = holder->first->remove_file(holder->second); !removed) return confined_failure(removed.error());
  }
  folders.forget();
  for (const fs::path& folder : pending.folders) {
    auto split = folders.split(folder);
    if (!split || split->second.empty()) continue;
    auto parent = files::ConfinedFolder::open_root(split->first);
    if (!parent) continue;
    auto holder = parent->open(split->second.parent_path());
    if (holder) prune_empty_folders(*holder, split->second.filename());
  }
  return write_installed_text(pending.record, record);
}

}  // namespace

korvex::Result<Pending, std::string> parse_pending(std::string_view text) {
  auto pending = record::from_toml<Pending>(text, {record::KeyOrder::document});
  if (!pending) return korvex::Err{pending.error().render()};
  return std::move(*pending);
}

korvex::Result<std::string, std::string> pending_text(const Pending& pending) { return record::to_toml(pending); }

fs::path journal_path(const fs::path& record) {
  fs::path path = record;
  path += ".journal";
  return path;
}

korvex::Result<std::string, std::string> record_digest(const fs::path& record) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(record, error))) return std::string();
  auto bytes = files::read_whole(record);
  if (!bytes) return korvex::Err{path_error(record, bytes.error())};
  return file_digest(*bytes);
}

namespace {

fs::path lock_path(const fs::path& record) {
  fs::path path = record;
  path += ".lock";
  return path;
}

}  // namespace

korvex::Result<files::FileLock, std::string> lock_record(const fs::path& record) {
  if (record.has_parent_path()) {
    std::error_code error;
    fs::create_directories(record.parent_path(), error);
    if (error) return korvex::Err{path_error(record.parent_path(), error.message())};
  }
  const fs::path path = lock_path(record);
  // A lock given back a moment ago may still be held for an instant by a
  // process another thread is starting (it holds a copy of the descriptor
  // until it runs its program): a holder is given a little while to be gone.
  const auto deadline = std::chrono::steady_clock::now() + LOCK_PATIENCE;
  for (;;) {
    auto lock = files::FileLock::try_take(path);
    if (lock) return std::move(*lock);
    if (!lock.error().held) return korvex::Err{path_error(path, lock.error().text)};
    if (std::chrono::steady_clock::now() >= deadline) return korvex::Err{std::string(CONTENT_BUSY)};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

korvex::Result<void, std::string> settle(const fs::path& record) {
  const fs::path journal = journal_path(record);
  std::error_code error;
  if (!fs::exists(fs::symlink_status(journal, error))) return korvex::ok();
  auto pending = read_pending(journal);
  if (!pending) return korvex::Err{pending.error()};
  auto now = record_digest(record);
  if (!now) return korvex::Err{now.error()};
  const bool recorded = *now != pending->before;
  korvex::Result<void, std::string> settled = korvex::ok();
  if (pending->operation == INSTALLING) {
    settled = recorded ? drop_asides(*pending) : take_back(*pending);
  } else if (pending->operation == REMOVING) {
    if (!recorded) settled = carry_on(record, *pending);
    if (settled) remove_stamps(record, pending->package);
  } else {
    std::string why(UNKNOWN_OPERATION);
    return korvex::Err{path_error(journal, why.replace(why.find("{}"), 2, pending->operation))};
  }
  if (!settled) return settled;
  return finish(record);
}

void settle_if_left(const fs::path& record) {
  std::error_code error;
  if (!fs::exists(fs::symlink_status(journal_path(record), error))) return;
  // Not waiting: the holder may be this very thread, inside an operation.
  auto lock = files::FileLock::try_take(lock_path(record));
  if (!lock) return;
  (void)settle(record);
}

korvex::Result<void, std::string> begin(const fs::path& record, const Pending& pending) {
  auto text = pending_text(pending);
  if (!text) return korvex::Err{std::move(text).error()};
  const fs::path journal = journal_path(record);
  auto written = files::write_whole_durable(journal, *text);
  if (!written) return korvex::Err{path_error(journal, written.error())};
  return korvex::ok();
}

korvex::Result<void, std::string> finish(const fs::path& record) {
  const fs::path journal = journal_path(record);
  auto removed = files::remove(journal);
  if (!removed) return korvex::Err{path_error(journal, removed.error())};
  return korvex::ok();
}

namespace {

// The parts of `path` after `root` when `path` begins with exactly the parts
// of `root` and holds no "." or ".." after them (how the content operations
// build their paths); none otherwise.
std::optional<fs::path> plainly_below(const fs::path& root, const fs::path& path) {
  auto part = path.begin();
  for (const fs::path& wanted : root) {
    if (wanted.empty()) continue;  // a trailing separator
    if (part == path.end() || *part != wanted) return std::nullopt;
    ++part;
  }
  fs::path below;
  for (; part != path.end(); ++part) {
    if (*part == "." || *part == ".." || part->empty()) return std::nullopt;
    below /= *part;
  }
  return below;
}

}  // namespace

std::optional<std::pair<fs::path, fs::path>> RootedFolders::split(const fs::path& path) const {
  std::optional<std::pair<fs::path, fs::path>> best;
  for (const fs::path& root : roots_) {
    auto below = plainly_below(root, path);
    if (!below) below = files::relative_below(root, path);
    if (!below) continue;
    // The deepest root that holds the path is its own.
    if (!best || std::distance(root.begin(), root.end()) > std::distance(best->first.begin(), best->first.end())) {
      best.emplace(root, std::move(*below));
    }
  }
  return best;
}

korvex::Result<std::pair<const files::ConfinedFolder*, fs::path>, files::ConfinedError> RootedFolders::holder_of(
    const fs::path& path) {
  // Most paths asked about lie in a folder asked about just before.
  const fs::path parent = path.parent_path();
  if (const auto known = held_.find(parent.native()); known != held_.end()) {
    return std::pair<const files::ConfinedFolder*, fs::path>(known->second, path.filename());
  }
  auto split = this->split(path);
  if (!split || split->second.empty()) {
    return korvex::Err{files::ConfinedError{files::ConfinedError::Kind::other, path, std::string(OUTSIDE_CONTENT)}};
  }
  const auto& [root, below] = *split;
  const fs::path folder = root / below.parent_path();
  auto held = open_.find(folder);
  if (held == open_.end()) {
    auto top = open_.find(root);
    if (top == open_.end()) {
      auto opened = files::ConfinedFolder::open_root(root);
      if (!opened) return korvex::Err{std::move(opened).error()};
      top = open_.emplace(root, std::move(*opened)).first;
    }
    if (below.parent_path().empty()) {
      held = top;
    } else {
      auto opened = top->second.open(below.parent_path());
      if (!opened) return korvex::Err{std::move(opened).error()};
      held = open_.emplace(folder, std::move(*opened)).first;
    }
  }
  held_.emplace(parent.native(), &held->second);
  return std::pair<const files::ConfinedFolder*, fs::path>(&held->second, below.filename());
}

void prune_empty_folders(const files::ConfinedFolder& folder, const fs::path& name) {
  if (folder.remove_folder(name)) return;  // empty already (or gone)
  {
    auto inner = folder.open(name);
    if (!inner) return;
    auto entries = inner->list();
    if (!entries) return;
    for (const files::FolderEntry& entry : *entries) {
      if (entry.kind == files::EntryKind::folder) prune_empty_folders(*inner, entry.name);
    }
  }
  (void)folder.remove_folder(name);  // only when empty
}

}  // namespace korvex_content::content
