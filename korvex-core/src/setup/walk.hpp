// A folder a setup writes in or copies from (the game's, the router's, the
// program's), and the paths below it reached part by part from the folder
// without following links (korvex_platform::files::ConfinedFolder): whatever
// links or junctions lie in the game's folder, nothing a setup writes, reads
// or removes lies outside it, and a link is never written through or
// replaced. The parts of a path are those of its text below the folder
// (confine.hpp's parts_below), so what the path says and where the walk
// arrives agree.
//
//   auto game = RootWalk::open(placeholders.game, native_path_rules());
//   auto holder = game->holder(destination);   // the folder holding it, and its name there
//   auto made = holder->first->write_new(holder->second, bytes, files::Flush::yes);
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvex/core/setup/confine.hpp"
#include "korvex/result.hpp"
#include "korvex/platform/files/confined_folder.hpp"

namespace korvex_core::setup {

class RootWalk {
 public:
  using Error = korvex_platform::files::ConfinedError;
  using Holder = std::pair<const korvex_platform::files::ConfinedFolder*, std::filesystem::path>;

  // Opens `root`, the folder the caller trusts (links in its own path followed).
  static korvex::Result<RootWalk, Error> open(const std::filesystem::path& root, PathRules rules);

  const std::filesystem::path& root() const { return root_; }

  // The parts of `path` below the root (empty for the root itself); none
  // when it doesn't lie inside it.
  std::optional<std::vector<std::filesystem::path>> parts(const std::filesystem::path& path) const;

  // The folder that holds `path`, every folder on the way walked without
  // following links, and the name `path` has in it. Errors: a part on the
  // way is a link (`link`), is missing (`missing`) or isn't a folder; `path`
  // doesn't lie below the root.
  korvex::Result<Holder, Error> holder(const std::filesystem::path& path);

  // The folder `path` itself (the root included), walked the same way.
  korvex::Result<korvex_platform::files::ConfinedFolder, Error> folder(const std::filesystem::path& path);

  // What stands at `path`, not following a link there; `none` also when a
  // folder above it is missing.
  korvex::Result<korvex_platform::files::EntryKind, Error> kind(const std::filesystem::path& path);

  // Closes the folders held (Windows removes no folder that is held).
  void forget() { held_.clear(); }

 private:
  RootWalk(korvex_platform::files::ConfinedFolder folder, std::filesystem::path root, PathRules rules)
      : top_(std::move(folder)), root_(std::move(root)), rules_(rules) {}

  korvex_platform::files::ConfinedFolder top_;
  std::filesystem::path root_;
  PathRules rules_;
  std::map<std::filesystem::path, korvex_platform::files::ConfinedFolder> held_;  // by their parts below the root
};

}  // namespace korvex_core::setup
