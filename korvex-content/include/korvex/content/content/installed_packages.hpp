// Installed packages on this PC: the folders the content operations work on,
// `installed.toml` read for showing (a file that doesn't read shows nothing)
// and for changing (a file that exists but doesn't read refuses the change),
// written whole, where each item and each of its files goes, and what
// installing one item would do beside what is there already.
//
//   auto entries = content::read_installed_to_change(dirs.record);   // "{path}: {why}"
//   auto routers = content::installed_routers(dirs);
//   auto placement = content::place_item(item, package_id, dirs, routers, *entries);
//   auto written = content::write_installed(*entries, dirs.record);
//
// Every destination is built from the caller's folders through the one
// checked join, part by part, so a name from a package never leaves its folder
// and never names a file Windows can't hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/content/content/installed.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/publish/feed.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

// The folders of one kind of item each, the path of installed.toml and the
// feed the maker signed (none when this PC holds none).
struct ContentDirs {
  std::filesystem::path routers;
  std::filesystem::path scenarios;
  std::filesystem::path addons;
  std::filesystem::path devices;
  std::filesystem::path record;
  std::optional<publish::Feed> feed;
};

inline constexpr std::string_view NO_PACKAGES_FOLDER = "this PC has no user data folder to keep installed packages in";
inline constexpr std::string_view NO_INSTALLED_PACKAGE = "no installed package `{}`";
inline constexpr std::string_view ALREADY_THERE = "{} is already there";
inline constexpr std::string_view OTHER_ADDON = "you already have a different addon `{}`; yours is kept";
inline constexpr std::string_view OTHER_DEVICE = "you already have a different Device template `{}`; yours is kept";
inline constexpr std::string_view OTHER_ROUTER = "you already have a different `{}` router (version {}); yours is kept";
// A scenario whose name is taken where every numbered name is longer than a
// file name can be: the first of them.
inline constexpr std::string_view NO_NAME_FITS =
    "its name is taken, and no other fits: `{}` is longer than a file name can be";
// An item whose own name (its folder's, its file's) is longer than a file
// name can be: nothing stands there, and nothing can be put there.
inline constexpr std::string_view NAME_TOO_LONG = "its name is longer than a file name can be";
// A router placed while the installed routers can't be read (one's
// router.toml broken, a folder there that can't be listed): the router's
// id and why ("{path}: {why}"). It is never put beside one of the same id.
inline constexpr std::string_view ROUTERS_UNREAD =
    "Korvex can't tell whether you already have a `{}` router, as the installed routers can't be read ({})";

// The largest installed.toml read or written: the record of the largest
// package (65534 files, each path with its digest) takes a few tens of MB with
// long paths, real ones far less; and a removal's journal, which carries the
// whole record, is read to the same size. Bigger is no record Korvex made.
inline constexpr std::uint64_t INSTALLED_CAP = std::uint64_t{64} << 20;

// "packages/installed.toml" in the user data folder; NO_PACKAGES_FOLDER when
// this PC has none.
korvex::Result<std::filesystem::path, std::string> installed_toml_path();

// The entries of installed.toml for showing: a missing file, one that can't be
// read or one that isn't a valid record gives none. The record is read as it
// stands: a reader that has the content folders settles what an operation cut
// off by a crash left beside it first (settle_for_showing, install.hpp).
std::vector<Installed> read_installed(const std::filesystem::path& path);

// The entries of installed.toml for an operation that changes them: a missing
// file is an empty list; a file that exists but can't be read (a link, a
// device or a pipe in its place, one over INSTALLED_CAP: files::read_kept_text),
// or doesn't read as a record, refuses the change with "{path}: {why}", so
// what it holds is never replaced by a list without it.
korvex::Result<std::vector<Installed>, std::string> read_installed_to_change(const std::filesystem::path& path);

// Writes the whole record, creating missing folders above it: a temporary file
// beside it, flushed, then renamed over it, so a crash leaves the old record
// or the new one. Errors: "{folder}: {why}", "{path}: {why}"; a record over
// INSTALLED_CAP, which would not read back, is "{path}: the list of installed
// packages is bigger than 64 MB" and nothing is written.
korvex::Result<void, std::string> write_installed(const std::vector<Installed>& entries,
                                                  const std::filesystem::path& path);

// The first entry with that id, or none.
const Installed* find_installed(const std::vector<Installed>& entries, std::string_view id);
Installed* find_installed(std::vector<Installed>& entries, std::string_view id);

// The routers of the routers folder; none when they can't be read.
korvex_core::registry::RouterRegistry installed_routers_or_empty(const ContentDirs& dirs);

// The routers of the routers folder as placing items asks for them: the
// registry (empty where no routers folder stands yet), or, when they can't
// be read, an empty one and why (the reader's error).
struct InstalledRouters {
  korvex_core::registry::RouterRegistry registry;
  std::optional<std::string> unread;
};
InstalledRouters installed_routers(const ContentDirs& dirs);

// One item: its kind and id, written "{kind}:{id}".
struct ItemRef {
  std::string id;
  ItemKind kind = ItemKind::router;
  bool operator==(const ItemRef&) const = default;
};
std::string item_ref_text(const ItemRef& item);
// Splits at the first ":"; the kind word must be exactly router, scenario,
// addon or device. None for anything else.
std::optional<ItemRef> parse_item_ref(std::string_view text);

// A scenario id without every ".toml" at its end.
std::string_view scenario_stem(std::string_view id);
// The file name of a scenario's picture: the id with the one ".toml" at its
// end taken off (an id without one stays whole) and ".png" added, as a
// package names it (scenarios/a.png is the picture of scenarios/a.toml), so
// no two scenarios share one: a.toml gives a.png, a.toml.toml a.toml.png.
std::string scenario_picture_name(std::string_view id);

// Where an item goes: its folder (router, addon), its file (scenario,
// device: "{id}.lua"). The error is the checked join's sentence.
korvex::Result<std::filesystem::path, std::string> item_path(const ContentDirs& dirs, const ItemRef& item);
// Where one file of an item goes (its name may hold "/" between folders): a
// scenario's picture (a name longer than ".png" ending in it) beside the
// scenario under scenario_picture_name, a scenario's or a device's file at the
// item's path, a router's or addon's file below its folder.
korvex::Result<std::filesystem::path, std::string> member_path(const ContentDirs& dirs, const ItemRef& item,
                                                               std::string_view file);

// A file of an item lying in folders nested deeper than a removal walks
// (files::MOST_TREE_DEPTH, the item's folder the first): the item's label,
// the start of the file's name (FILE_NAME_SHOWN bytes), and the depth.
inline constexpr std::string_view FILE_TOO_DEEP =
    "{}: `{}` lies in folders nested more than {} deep, more than Korvex installs or removes";
inline constexpr std::size_t FILE_NAME_SHOWN = 100;
// FILE_TOO_DEEP for `file` of `item` (its name may hold "/" or "\" between
// folders) when it lies in folders nested deeper than a removal walks; none
// when it lies no deeper. An install refuses such a file before anything
// changes, and the review of its package lists it among the problems.
std::optional<std::string> file_too_deep(const PackageItem& item, std::string_view file);

// "archive" beside installed.toml.
std::filesystem::path archive_dir(const ContentDirs& dirs);

// "sha256:" and the lower-case hex SHA-256 of the bytes.
std::string file_digest(std::string_view bytes);

// What installing one item does.
struct Install {};
struct AlreadyInstalled {};
struct Replace {};
struct Refuse {
  std::string reason;
};
struct InstallAs {
  std::string name;
};
using Placement = std::variant<Install, AlreadyInstalled, Replace, Refuse, InstallAs>;

// Decides the placement of one item of the package `package_id` against the
// installed routers and entries. A destination the checked join refuses is
// refused with its sentence. A scenario whose picture's place holds a file
// that no entry of `package_id` records (another package's, the player's own)
// takes a new name (InstallAs), as when its file name is taken, so an install
// never writes over it; a new name is one whose file and picture are free,
// and where the first numbered name is longer than a file name can be, none
// fits (NO_NAME_FITS). An item whose own name is longer than a file name can
// be is refused (NAME_TOO_LONG) without a look at it, but a router of that
// id found in a folder of another name, which is compared as any other.
// An addon's folder holding nothing but folders (an empty tree an operation
// couldn't remove) holds nothing: the addon is installed into it. A folder
// at or below an addon's place (or below a router's folder) that can't be
// opened or listed holds what Korvex can't see: something there, a copy
// that differs. (A folder where a router goes without a router of its id in
// it is already there, even an empty one.)
// While the installed routers can't be read, a router is refused
// (ROUTERS_UNREAD), so that it never goes beside one of the same id. A file
// that stands but can't be read differs from the item's. A look the system
// fails at whether something stands at the item's place (or its picture's)
// counts as something there; `unseen`, when given, gets the first such
// failure ("{path}: {why}"), so that an install can refuse rather than place
// by a guess.
Placement place_item(const PackageItem& item, std::string_view package_id, const ContentDirs& dirs,
                     const InstalledRouters& routers, const std::vector<Installed>& entries,
                     std::optional<std::string>* unseen = nullptr);

// "{kind} {label}": an item as the message lines name it.
std::string item_label(const PackageItem& item);

}  // namespace korvex_content::content
