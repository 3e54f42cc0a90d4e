// The plan of an install, made before anything changes: where each item of
// the package goes (its placement), every file written with its temporary
// name, every file standing in the way set aside (the replaced version's
// copy as an old copy, anything else kept for the player under a name no
// loader picks up), the replaced version's other files taken out, and the
// folders to make, all judged from the item folders without following
// links. The install (install_items.cpp) then journals the plan and carries
// it out.
//
//   RootedFolders folders(content_roots(dirs));
//   auto plan = plan_install({package, from, dirs, pinned}, *entries, before_digest, folders, lines);
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/journal.hpp"
#include "content/rooted_folders.hpp"
#include "korvex/content/content/install.hpp"

namespace korvex_content::content {

// One file an install writes.
struct Write {
  std::filesystem::path path;
  std::string_view bytes;
  std::size_t content;  // its place among the package's contents (for its digest)
  std::filesystem::path root;
  std::filesystem::path below;  // its parts below the root
  std::size_t item;             // its item's place among the package's items
};

struct InstallPlanned {
  Installed entry;  // the record's entry, but for its files' digests
  std::vector<Write> writes;
  Pending pending;                                   // its journal, but for the digests of the record and files
  std::vector<std::filesystem::path> missing_roots;  // item folders to make first, with their parents
  std::vector<std::filesystem::path> emptied;        // the replaced version's folders, pruned once recorded
  // The stamps the replaced version's files set aside had when they were
  // looked at, by the old copy's path.
  std::map<std::filesystem::path, korvex_platform::files::FileStamp> aside_stamps;
};

struct InstallAsked {
  const Package& package;
  std::string_view from;
  const ContentDirs& dirs;
  bool pinned = false;
};

// What an install does with one item of the package `package_id`, judged
// against the record's entries (the installed version of that id, which it
// replaces, among them) and the installed routers, before anything changes:
// its placement (place_item), but that a scenario or device template of the
// installed version that the player changed since stays theirs, in use, and
// the new one is placed as if that version were gone (a scenario under a
// new name, a device template refused). `refused`: why the whole install is
// refused instead: a look the system failed ("{path}: {why}"), or an item
// the installed version put in place that can't be placed again
// (UPDATE_STOPPED). The review shows the same.
struct ItemPlaced {
  Placement placement;
  std::optional<std::string> refused;
};
ItemPlaced install_placement(const PackageItem& item, std::string_view package_id, const ContentDirs& dirs,
                             const InstalledRouters& routers, const std::vector<Installed>& entries,
                             RootedFolders& folders);

// Every destination of every item under its own name, before anything
// changes: a checked join for each, no deeper than a removal walks.
korvex::Result<void, std::string> check_destinations(const Package& package, const ContentDirs& dirs);

// Plans the install against the record's entries (`entries`, the replaced
// version of the package's id taken out of them), appending each item's
// line to `lines`. An error refuses the install before anything changes.
korvex::Result<InstallPlanned, std::string> plan_install(const InstallAsked& asked, std::vector<Installed>& entries,
                                                         std::string before_digest, RootedFolders& folders,
                                                         MessageLines& lines);

}  // namespace korvex_content::content
