// The review of a package before it is installed, and whenever the package
// files are listed: what installing each item would do, which package files
// must be installed first for its needs, the games its routers are for, and
// why it may not be installed (program files nobody vouches for, a package or
// router the maker turned off in the feed, a file nested deeper than an
// install goes, needs nothing satisfies). Every package that would be
// installed first meets the same trust, program-file, feed and depth checks
// as the package itself. The review reads and never writes.
//
//   auto review = content::review_package(package, dirs, candidates, games);
//   if (!review.problems.empty()) show(join(review.problems, "; "));
//   std::string owned = content::ownership_for(review);   // "You own all 2 games this needs"
#pragma once

#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/content/content/installed_packages.hpp"
#include "korvex/content/content/local_packages.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/registry/router_registry.hpp"

namespace korvex_content::content {

inline constexpr std::string_view PROGRAM_FILES =
    "it has program files ({}), and only official and verified authors may ship programs; this one is {}";
inline constexpr std::string_view PACKAGE_TURNED_OFF = "Korvex turned this package off: {}";
inline constexpr std::string_view ROUTER_TURNED_OFF = "Korvex turned the router {} {} off: {}";
inline constexpr std::string_view NEED_UNMET =
    "{} needs {}, which isn't installed and isn't in any package file Korvex can see";
inline constexpr std::string_view NEEDED_ROUTER = "the router `{}`";
inline constexpr std::string_view NEEDED_ITEM = "the {} `{}`";
// A problem of a package that would be installed first: its name, the problem.
inline constexpr std::string_view FIRST_PACKAGE_PROBLEM = "{}: {}";
inline constexpr std::string_view OWN_THE_GAME = "You own the game this needs ({})";
inline constexpr std::string_view OWN_ALL_GAMES = "You own all {} games this needs";
inline constexpr std::string_view OWN_SOME_GAMES = "You own {} of the {} {} this needs (not {})";

struct ReviewItem {
  ItemRef item;
  std::string label;
  Placement placement;
};

// How a need is met.
struct Present {
  std::string version;  // a router's; empty for the other kinds
};
struct InPackage {};
struct FromPackage {
  std::string name;
  std::string path;
};
struct Unmet {};
using NeedMet = std::variant<Present, InPackage, FromPackage, Unmet>;

struct NeedCheck {
  ItemRef need;
  NeedMet met;
};

struct GameNeed {
  std::string router;
  std::string name;
  std::string status;  // the status word
  bool owned = false;
};

struct PackageReview {
  std::vector<ReviewItem> items;
  std::vector<NeedCheck> needs;
  std::vector<GameNeed> games;
  std::vector<std::string> first;  // package files to install first, dependencies before
  std::vector<std::string> problems;
};

// The review of `package` against this PC. Never fails: what can't be read
// counts as absent.
PackageReview review_package(const Package& package, const ContentDirs& dirs,
                             std::span<const CandidatePackage> candidates,
                             const std::vector<korvex_core::setup::MyGame>& games);

// Fills `first` and `problems` (and `needs` at top level) for the needs of
// `package`, resolving each candidate package at most once (`visited` holds
// the package ids met so far).
void resolve_needs(const Package& package, const ContentDirs& dirs,
                   const korvex_core::registry::RouterRegistry& routers, std::span<const CandidatePackage> candidates,
                   std::set<std::string>& visited, PackageReview& review, bool top_level);

// A router's version, or the empty text for another item whose destination
// holds something; none when the item isn't on this PC.
std::optional<std::string> installed_item_version(const ContentDirs& dirs,
                                                  const korvex_core::registry::RouterRegistry& routers,
                                                  const ItemRef& item);

// The sentence on which of the games the player owns; empty without games.
std::string ownership_text(const std::vector<GameNeed>& games);
std::string ownership_for(const PackageReview& review);

// The problems as one error sentence: joined with "; ", in order.
std::string problems_text(const std::vector<std::string>& problems);

// What the feed turned off of the package: the package itself (the first
// block for its id and version), then each of its routers (the first block
// for the router's id and version).
std::vector<std::string> feed_block_problems(const Package& package, const std::optional<publish::Feed>& feed);

// True for a name whose extension (after its last "."), lower-cased, names a
// program or library: so, dll, exe, sys, com, scr, msi, bat, cmd, ps1, vbs,
// jar, asi, pyd, drv, ocx, cpl, node, dylib.
bool is_program_file(std::string_view name);

// The names of the package's digest entries that are program files, in digest order.
std::vector<std::string> program_files(const Package& package);

}  // namespace korvex_content::content
