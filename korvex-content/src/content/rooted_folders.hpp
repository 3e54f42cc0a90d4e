// The item folders an operation acts in, each folder below them opened once
// from its root without following links and held while the operation runs,
// and what is judged by their parts: whether a path lies below one of them,
// and the empty folders pruned after a removal.
//
//   RootedFolders folders(content_folders(dirs));
//   auto holder = folders.holder_of(dirs.addons / "hud" / "init.lua");   // (addons/hud opened, "init.lua")
//   if (holder) holder->first->remove_file(holder->second);
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "korvex/content/content/installed_packages.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

inline constexpr std::string_view OUTSIDE_CONTENT = "not a path below the content folders";

// The folders an operation changes files in, and the only ones settling
// acts in: the item folders the caller named (those left empty aside).
std::vector<std::filesystem::path> content_folders(const ContentDirs& dirs);

// The parts of `path` below the first of `roots` it lies below (one plain
// part or more: never the folder itself), compared part by part as written;
// none when it lies below none of them or has a part below that isn't a name
// the checked join gives ("." and ".." among them).
std::optional<std::filesystem::path> below_one_of(const std::vector<std::filesystem::path>& roots,
                                                  const std::filesystem::path& path);

// The confined folder's sentence for `error`, as an operation's error.
korvex::Err<std::string> confined_failure(const korvex_platform::files::ConfinedError& error);

// The folders below a set of roots, each opened once (without following
// links from its root) and held while an operation runs.
class RootedFolders {
 public:
  explicit RootedFolders(std::vector<std::filesystem::path> roots) : roots_(std::move(roots)) {}

  // The folder that holds `path` and the name `path` has in it. Errors:
  // `path` lies below none of the roots, or a part on the way is a link, a
  // file or missing (the ConfinedError says which).
  korvex::Result<std::pair<const korvex_platform::files::ConfinedFolder*, std::filesystem::path>,
                 korvex_platform::files::ConfinedError>
  holder_of(const std::filesystem::path& path);

  // What stands at `path` (a root itself too): none too when a folder on the
  // way is missing, or is a file (where one version of a package has a file
  // and the other a folder). Errors: `path` lies below none of the roots, a
  // link on the way, or a look the system failed (the ConfinedError says
  // which): only a look that succeeds finds nothing.
  korvex::Result<korvex_platform::files::EntryKind, korvex_platform::files::ConfinedError> kind_of(
      const std::filesystem::path& path);

  // What `failed`, the error of holder_of(`path`), says stands at `path`:
  // none when a folder on the way is missing or is a file; else the error
  // (a link on the way, or the system's failure, which is never taken for
  // nothing there). The failed step isn't tried again, so a failure that
  // passes meanwhile can't make what stands look gone.
  korvex::Result<korvex_platform::files::EntryKind, korvex_platform::files::ConfinedError> kind_after(
      const std::filesystem::path& path, korvex_platform::files::ConfinedError failed);

  // Moves the file at `from` to `to` where nothing stands (`exists`
  // otherwise), each reached from its own folder below the roots.
  korvex::Result<void, korvex_platform::files::ConfinedError> move_new(const std::filesystem::path& from,
                                                                       const std::filesystem::path& to);

  // The root `path` lies below and its parts below it; none when none holds it.
  std::optional<std::pair<std::filesystem::path, std::filesystem::path>> split(const std::filesystem::path& path) const;

  // Closes every folder held (Windows removes no folder that is held).
  void forget() {
    held_.clear();
    open_.clear();
  }

  const std::vector<std::filesystem::path>& roots() const { return roots_; }

 private:
  std::vector<std::filesystem::path> roots_;
  std::map<std::filesystem::path, korvex_platform::files::ConfinedFolder> open_;
  std::unordered_map<std::filesystem::path::string_type, const korvex_platform::files::ConfinedFolder*>
      held_;  // by text
};

// A folder pruning couldn't open or list (or couldn't tell empty once the
// system wouldn't remove it): it stays as it stands, what it holds not
// looked at, and the player is told (FOLDER_UNSEEN_STAYS). `error` is the
// system's, at the folder or at an entry of it.
struct UnseenFolder {
  std::filesystem::path folder;
  korvex_platform::files::ConfinedError error;
};

// What pruning empty folders left: the first folder it didn't walk into
// for its depth (files::MOST_TREE_DEPTH levels, the folder pruned the
// first); each folder it couldn't look into, which stays (removing the
// folders an operation emptied is tidying up: passing over one loses
// nothing); and each folder that stood empty and the system wouldn't
// remove (a read-only folder holding it, say), which stays too.
struct Pruned {
  std::optional<std::filesystem::path> too_deep;
  std::vector<UnseenFolder> unseen;
  std::vector<korvex_platform::files::ConfinedError> kept_empty;
};

// The sentence for an empty folder the system wouldn't let go
// (EMPTY_FOLDER_STAYS), and for one pruning couldn't look into
// (FOLDER_UNSEEN_STAYS).
std::string folder_left(const korvex_platform::files::ConfinedError& error);
std::string folder_unseen(const UnseenFolder& unseen);

// What pruning tells the player: a sentence for each folder it couldn't
// look into, then for each empty one the system kept.
std::vector<std::string> folders_staying(const Pruned& pruned);

// Removes the empty folders at and below `folder`, which lies below one of
// `folders`' roots: the folder holding it opened from that root without
// following links, then pruned as prune_empty_folders does. A folder on the
// way that is missing or a file leaves nothing to prune.
Pruned prune_below_root(const RootedFolders& folders, const std::filesystem::path& folder);

// Removes the empty folders at and below `name` in `folder`, deepest first;
// a folder that isn't empty, or a link, is left as it is. It walks no deeper
// than files::MOST_TREE_DEPTH levels (the folder `name` the first), so what
// lies deeper keeps its folders.
Pruned prune_empty_folders(const korvex_platform::files::ConfinedFolder& folder, const std::filesystem::path& name);

// Whether the folder `name` in `folder` stands there empty (so that a
// failure to remove it is the system's refusal, not what it holds); none
// there is not empty. The error: it couldn't be opened or listed.
korvex_platform::files::Confined<bool> stands_empty(const korvex_platform::files::ConfinedFolder& folder,
                                                    const std::filesystem::path& name);

}  // namespace korvex_content::content
