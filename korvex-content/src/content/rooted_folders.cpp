// The item folders opened from their roots without following links, paths
// judged part by part below them, and empty folders pruned by a walk of
// bounded depth.
#include "content/rooted_folders.hpp"

#include <iterator>

#include "korvex/content/content/install.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace fs = std::filesystem;
namespace files = korvex_platform::files;

korvex::Err<std::string> confined_failure(const files::ConfinedError& error) {
  return korvex::Err{files::confined_error_text(error)};
}

std::vector<fs::path> content_folders(const ContentDirs& dirs) {
  std::vector<fs::path> folders;
  for (const fs::path* folder : {&dirs.routers, &dirs.scenarios, &dirs.addons, &dirs.devices}) {
    if (!folder->empty()) folders.push_back(*folder);
  }
  return folders;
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

std::optional<fs::path> below_one_of(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const fs::path& root : roots) {
    if (root.empty()) continue;
    auto below = plainly_below(root, path);
    if (!below || below->empty()) continue;
    // Each part a name the checked join gives (so never one Windows reads as
    // another: a stream, a device, a name ending in a dot or a blank).
    for (const fs::path& part : *below) {
      if (!files::join_name(fs::path(), files::path_text(part))) return std::nullopt;
    }
    return below;
  }
  return std::nullopt;
}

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

korvex::Result<files::EntryKind, files::ConfinedError> RootedFolders::kind_of(const fs::path& path) {
  if (const auto below = split(path); below && below->second.empty()) {
    // A root itself: a folder when it opens as one.
    if (open_.contains(below->first)) return files::EntryKind::folder;
    auto opened = files::ConfinedFolder::open_root(below->first);
    if (opened) {
      open_.emplace(below->first, std::move(*opened));
      return files::EntryKind::folder;
    }
    if (opened.error().kind == files::ConfinedError::Kind::missing) return files::EntryKind::none;
    return korvex::Err{std::move(opened).error()};
  }
  auto holder = holder_of(path);
  if (holder) return holder->first->kind(holder->second);
  return kind_after(path, std::move(holder).error());
}

korvex::Result<files::EntryKind, files::ConfinedError> RootedFolders::kind_after(const fs::path& path,
                                                                                 files::ConfinedError failed) {
  if (failed.kind == files::ConfinedError::Kind::missing) return files::EntryKind::none;
  if (failed.kind != files::ConfinedError::Kind::other) return korvex::Err{std::move(failed)};
  // The nearest folder on the way that opens tells what stands in the way:
  // a file (nothing stands at `path` then), or a folder (the failure was
  // the system's own).
  for (fs::path at = path.parent_path();; at = at.parent_path()) {
    const auto below = split(at);
    if (!below || below->second.empty()) break;
    auto opened = holder_of(at);
    if (!opened) {
      if (opened.error().kind == files::ConfinedError::Kind::missing) return files::EntryKind::none;
      if (opened.error().kind == files::ConfinedError::Kind::other) continue;
      return korvex::Err{std::move(opened).error()};
    }
    auto kind = opened->first->kind(opened->second);
    if (!kind) return korvex::Err{std::move(kind).error()};
    if (*kind == files::EntryKind::link)
      return korvex::Err{files::ConfinedError{files::ConfinedError::Kind::link, at, {}}};
    if (*kind == files::EntryKind::folder) break;  // the system's own failure, then
    return files::EntryKind::none;
  }
  return korvex::Err{std::move(failed)};
}

korvex::Result<void, files::ConfinedError> RootedFolders::move_new(const fs::path& from, const fs::path& to) {
  auto source = holder_of(from);
  if (!source) return korvex::Err{std::move(source).error()};
  auto target = holder_of(to);
  if (!target) return korvex::Err{std::move(target).error()};
  if (source->first == target->first) return source->first->move_new(source->second, target->second);
  return source->first->move_new_into(source->second, *target->first, target->second);
}

namespace {

// Whether `failed`, the error of opening `name` in `folder` as a folder,
// says there is no folder there (nothing, a link, or something else in its
// place), rather than that a folder there wasn't looked into.
bool no_folder_there(const files::ConfinedFolder& folder, const fs::path& name, const files::ConfinedError& failed) {
  if (failed.kind == files::ConfinedError::Kind::missing || failed.kind == files::ConfinedError::Kind::link) {
    return true;
  }
  auto kind = folder.kind(name);
  return kind && *kind != files::EntryKind::folder;
}

}  // namespace

std::string folder_left(const files::ConfinedError& error) {
  return korvex_records::format(EMPTY_FOLDER_STAYS, files::path_text(error.path), error.text);
}

std::string folder_unseen(const UnseenFolder& unseen) {
  // The system's text as it stands when it names the folder, else with the
  // entry it names.
  const std::string why =
      unseen.error.path == unseen.folder ? unseen.error.text : files::confined_error_text(unseen.error);
  return korvex_records::format(FOLDER_UNSEEN_STAYS, files::path_text(unseen.folder), why);
}

std::vector<std::string> folders_staying(const Pruned& pruned) {
  std::vector<std::string> told;
  for (const UnseenFolder& unseen : pruned.unseen) told.push_back(folder_unseen(unseen));
  for (const files::ConfinedError& kept : pruned.kept_empty) told.push_back(folder_left(kept));
  return told;
}

files::Confined<bool> stands_empty(const files::ConfinedFolder& folder, const fs::path& name) {
  auto opened = folder.open(name);
  if (!opened) {
    if (no_folder_there(folder, name, opened.error())) return false;
    return korvex::Err{std::move(opened).error()};
  }
  auto entries = opened->list();
  if (!entries) return korvex::Err{std::move(entries).error()};
  return entries->empty();
}

Pruned prune_empty_folders(const files::ConfinedFolder& folder, const fs::path& name) {
  Pruned pruned;
  // A folder it couldn't look into stays as it stands, and is told.
  const auto unseen = [&](const files::ConfinedFolder& holder, const fs::path& entry, files::ConfinedError error) {
    pruned.unseen.push_back(UnseenFolder{holder.path() / entry, std::move(error)});
  };
  // A folder that stands empty and wasn't removed is kept, and told.
  const auto remove = [&](const files::ConfinedFolder& holder, const fs::path& entry) {
    auto done = holder.remove_folder(entry);
    if (done) return;
    auto empty = stands_empty(holder, entry);
    if (!empty) {
      unseen(holder, entry, std::move(empty).error());
    } else if (*empty) {
      pruned.kept_empty.push_back(std::move(done).error());
    }
  };
  if (folder.remove_folder(name)) return pruned;  // empty already (or gone)
  // The folders being walked, outermost first, each with the folders it held
  // when it was listed and how far that went: a walk of bounded depth (so of
  // bounded memory, descriptors and stack), never a recursion.
  struct Level {
    files::ConfinedFolder folder;
    fs::path name;
    std::vector<fs::path> inner;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  levels.reserve(files::MOST_TREE_DEPTH);
  const auto enter = [&](const files::ConfinedFolder& holder, const fs::path& entry) {
    if (levels.size() == files::MOST_TREE_DEPTH) {
      if (!pruned.too_deep) pruned.too_deep = holder.path() / entry;
      return;
    }
    auto opened = holder.open(entry);
    if (!opened) {
      // No folder there holds nothing to prune.
      if (!no_folder_there(holder, entry, opened.error())) unseen(holder, entry, std::move(opened).error());
      return;
    }
    auto entries = opened->list();
    if (!entries) {
      unseen(holder, entry, std::move(entries).error());
      return;
    }
    std::vector<fs::path> inner;
    for (files::FolderEntry& listed : *entries) {
      if (listed.kind == files::EntryKind::folder) inner.push_back(std::move(listed.name));
    }
    levels.push_back(Level{std::move(*opened), entry, std::move(inner), 0});
  };
  enter(folder, name);
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next < level.inner.size()) {
      const fs::path& entry = level.inner[level.next++];
      if (!level.folder.remove_folder(entry)) enter(level.folder, entry);  // not empty: its own folders first
      continue;
    }
    // Walked: it is let go of (Windows removes no folder that is held) and
    // removed from the folder holding it when it is empty now.
    const fs::path walked = std::move(level.name);
    levels.pop_back();
    remove(levels.empty() ? folder : levels.back().folder, walked);
  }
  return pruned;
}

Pruned prune_below_root(const RootedFolders& folders, const fs::path& folder) {
  Pruned pruned;
  auto split = folders.split(folder);
  if (!split || split->second.empty()) return pruned;
  const auto nothing_there = [](const files::ConfinedError& error) {
    return error.kind == files::ConfinedError::Kind::missing || error.kind == files::ConfinedError::Kind::link;
  };
  auto parent = files::ConfinedFolder::open_root(split->first);
  if (!parent) {
    if (!nothing_there(parent.error())) pruned.unseen.push_back(UnseenFolder{folder, std::move(parent).error()});
    return pruned;
  }
  auto holder = parent->open(split->second.parent_path());
  if (!holder) {
    if (!nothing_there(holder.error())) pruned.unseen.push_back(UnseenFolder{folder, std::move(holder).error()});
    return pruned;
  }
  return prune_empty_folders(*holder, split->second.filename());
}

}  // namespace korvex_content::content
