// Reviewing a package: placements, the checks of trust, program files and the
// feed's blocks, needs resolved through the candidate package files, and the
// games the package's routers are for.
#include "korvex/content/content/review.hpp"

#include <algorithm>

#include "content/install_plan.hpp"
#include "content/local_files.hpp"
#include "content/rooted_folders.hpp"
#include "content/take_out.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::content {

namespace registry = korvex_core::registry;
namespace setup = korvex_core::setup;
using korvex_records::format;

namespace {

// Judges a package before it is installed and gathers the answer in one PackageReview: where items
// go, what stands against it, what must be installed first and which games it calls for. Placement
// and the package's own checks come first, then needs are followed through the candidates, which
// fills the list of packages to install first. Those packages then go through the same checks, and
// their routers help to name the games. The steps share the review and depend on that order.
// Problems are collected as text instead of ending the review, and the last functions turn results
// into sentences.
constexpr std::string_view PROGRAM_EXTENSIONS[] = {"so",  "dll", "exe", "sys",  "com",  "scr", "msi",
                                                   "bat", "cmd", "ps1", "vbs",  "jar",  "asi", "pyd",
                                                   "drv", "ocx", "cpl", "node", "dylib"};

// An empty list means every version. Otherwise the match is exact text: a list holding "1.0"
// matches "1.0" but not "1.0.1".
bool version_listed(const std::vector<std::string>& versions, std::string_view version) {
  return versions.empty() || std::find(versions.begin(), versions.end(), version) != versions.end();
}

// The problems of trust, program files, the feed's blocks and files nested
// deeper than an install goes (the first of each item), in this order.
std::vector<std::string> package_checks(const Package& package, const std::optional<publish::Feed>& feed) {
  std::vector<std::string> problems;
  const publish::Trust trust = package_trust(package, feed);
  std::string programs;
  for (const std::string& name : program_files(package)) programs += (programs.empty() ? "" : ", ") + name;
  // Program files are a problem only at these two trust levels; at other levels they pass without
  // a word here.
  if (!programs.empty() &&
      (trust.level == publish::TrustLevel::unsigned_package || trust.level == publish::TrustLevel::community)) {
    problems.push_back(format(PROGRAM_FILES, programs, korvex_records::text::to_lower(publish::trust_text(trust))));
  }
  for (std::string& problem : feed_block_problems(package, feed)) problems.push_back(std::move(problem));
  for (const PackageItem& item : package.items) {
    for (const auto& [name, bytes] : item.files) {
      if (auto deep = file_too_deep(item, name)) {
        problems.push_back(std::move(*deep));
        break;
      }
    }
  }
  return problems;
}

// Candidates that hold no package are passed over, so a pointer returned from here can have its
// package read without another check. It points into the caller's span.
const CandidatePackage* candidate_at(std::span<const CandidatePackage> candidates, std::string_view path) {
  for (const CandidatePackage& candidate : candidates) {
    if (candidate.package && candidate.path == path) return &candidate;
  }
  return nullptr;
}

}  // namespace

std::vector<std::string> feed_block_problems(const Package& package, const std::optional<publish::Feed>& feed) {
  std::vector<std::string> problems;
  // Without a feed nothing can be blocked, so the answer is empty.
  if (!feed) return problems;
  const PackageInfo& info = package.toml.package;
  for (const publish::Block& block : feed->block) {
    if (block.package && *block.package == info.id && version_listed(block.versions, info.version)) {
      problems.push_back(format(PACKAGE_TURNED_OFF, block.reason));
      // The first matching block in feed order gives the reason; further matches would only repeat
      // that the package is turned off.
      break;
    }
  }
  // Routers are judged one by one with their own versions, so a package that isn't blocked itself
  // can still be stopped by a router it carries.
  for (const auto& manifest : package_routers(package)) {
    const auto& router = manifest.router;
    for (const publish::Block& block : feed->block) {
      if (block.router && *block.router == router.id && version_listed(block.versions, router.version)) {
        problems.push_back(format(ROUTER_TURNED_OFF, router.name, router.version, block.reason));
        break;
      }
    }
  }
  return problems;
}

std::vector<std::string> program_files(const Package& package) {
  std::vector<std::string> names;
  for (DigestEntry& entry : digest_entries(package)) {
    if (is_program_file(entry.name)) names.push_back(std::move(entry.name));
  }
  return names;
}

bool is_program_file(std::string_view name) {
  // Only what follows the last dot counts: "tool.v2.EXE" gives "exe" and matches, while
  // "a.b/readme" gives "b/readme" and doesn't.
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // Lowered before the lookup, so entries in the table must be lower case and without a dot.
  const std::string extension = korvex_records::text::to_lower(name.substr(dot + 1));
  return std::find(std::begin(PROGRAM_EXTENSIONS), std::end(PROGRAM_EXTENSIONS), extension) !=
         std::end(PROGRAM_EXTENSIONS);
}

// No value means not installed. An empty string means installed with no version known, so callers
// must test the optional and not the text.
std::optional<std::string> installed_item_version(const ContentDirs& dirs, const registry::RouterRegistry& routers,
                                                  const ItemRef& item) {
  if (item.kind == ItemKind::router) {
    const auto* router = registry::find_installed_router(routers, item.id);
    if (!router) return std::nullopt;
    return router->version;
  }
  auto destination = item_path(dirs, item);
  // (An addon's folder holding nothing but folders holds no addon.)
  if (destination && (item.kind == ItemKind::addon ? something_in(*destination) : something_at(*destination))) {
    return std::string();
  }
  return std::nullopt;
}

// Each need is looked for in the package itself, then among what is installed, then in the
// candidates in their given order; the first hit wins. Problems and packages to install first are
// added at every depth.
void resolve_needs(const Package& package, const ContentDirs& dirs, const registry::RouterRegistry& routers,
                   std::span<const CandidatePackage> candidates, std::set<std::string>& visited, PackageReview& review,
                   bool top_level) {
  for (const auto& [kind, id] : package_needs(package)) {
    const ItemRef need{id, kind};
    NeedMet met = Unmet{};
    if (find_item(package, kind, id)) {
      met = InPackage{};
    } else if (auto version = installed_item_version(dirs, routers, need)) {
      met = Present{std::move(*version)};
    } else {
      const CandidatePackage* source = nullptr;
      for (const CandidatePackage& candidate : candidates) {
        if (candidate.package && find_item(*candidate.package, kind, id)) {
          source = &candidate;
          break;
        }
      }
      if (source) {
        const Package& found = *source->package;
        // The id is marked before going deeper, so packages that need each other don't recurse
        // forever, and a package needed twice is followed once.
        if (visited.insert(found.toml.package.id).second) {
          // The found package's own needs go first, so its path lands after theirs: if A needs B
          // and B needs C, the list becomes C, B.
          resolve_needs(found, dirs, routers, candidates, visited, review, false);
          if (std::find(review.first.begin(), review.first.end(), source->path) == review.first.end()) {
            review.first.push_back(source->path);
          }
        }
        met = FromPackage{found.toml.package.name, source->path};
      } else {
        const std::string what =
            kind == ItemKind::router ? format(NEEDED_ROUTER, id) : format(NEEDED_ITEM, kind_word(kind), id);
        review.problems.push_back(format(NEED_UNMET, package.toml.package.name, what));
      }
    }
    // Needs of needed packages are left out of this list; they show only through the packages to
    // install first and the problems.
    if (top_level) review.needs.push_back({need, std::move(met)});
  }
}

PackageReview review_package(const Package& package, const ContentDirs& dirs,
                             std::span<const CandidatePackage> candidates, const std::vector<setup::MyGame>& games) {
  PackageReview review;
  // Kept as a local for the whole review, because the registry reference and the router pointers
  // taken below point into it.
  const InstalledRouters installed = installed_routers(dirs);
  const registry::RouterRegistry& routers = installed.registry;
  const std::vector<Installed> entries = read_installed(dirs.record);
  const std::string& id = package.toml.package.id;

  // Each item placed as the install places it; where the install would be
  // refused instead (a look the system failed, an item of the version it
  // replaces that can't be placed again), that is a problem.
  RootedFolders folders(content_roots(dirs));
  // Held back so that they can follow the package's own checks in the list.
  std::vector<std::string> refusals;
  for (const PackageItem& item : package.items) {
    ItemPlaced placed = install_placement(item, id, dirs, installed, entries, folders);
    review.items.push_back({{item.id, item.kind}, item.label, std::move(placed.placement)});
    if (placed.refused) refusals.push_back(std::move(*placed.refused));
  }
  // This assigns the list, so it must stay ahead of resolve_needs, which appends to it; run later,
  // it would wipe out the unmet needs.
  review.problems = package_checks(package, dirs.feed);
  review.problems.insert(review.problems.end(), refusals.begin(), refusals.end());

  // Starts with the reviewed package's own id, so a need that leads back to it doesn't list it as
  // something to install first.
  std::set<std::string> visited{id};
  resolve_needs(package, dirs, routers, candidates, visited, review, true);
  // What would be installed first is installed as it stands: it meets the
  // same checks, worded with its own name.
  for (const std::string& path : review.first) {
    const CandidatePackage* candidate = candidate_at(candidates, path);
    if (!candidate) continue;
    const Package& first = *candidate->package;
    for (const std::string& problem : package_checks(first, dirs.feed)) {
      review.problems.push_back(format(FIRST_PACKAGE_PROBLEM, first.toml.package.name, problem));
    }
  }

  // Manifests of this package and of those to be installed first. It must be complete before the
  // loop below, which keeps pointers into it that growth would break.
  std::vector<korvex_core::manifest::RouterManifest> gathered = package_routers(package);
  for (const CandidatePackage& candidate : candidates) {
    if (!candidate.package) continue;
    if (std::find(review.first.begin(), review.first.end(), candidate.path) == review.first.end()) continue;
    for (auto& manifest : package_routers(*candidate.package)) gathered.push_back(std::move(manifest));
  }
  for (const NeedCheck& check : review.needs) {
    if (check.need.kind != ItemKind::router) continue;
    // An installed router is preferred; the gathered manifests serve only for ids not installed
    // yet.
    const korvex_core::manifest::RouterInfo* router = registry::find_installed_router(routers, check.need.id);
    if (!router) {
      for (const auto& manifest : gathered) {
        if (manifest.router.id == check.need.id) {
          router = &manifest.router;
          break;
        }
      }
    }
    // A router found nowhere is skipped, as its unmet need is already among the problems, and so
    // is one with another protocol.
    if (!router || router->link.protocol != korvex_core::manifest::Protocol::korvex) continue;
    // Stands when none of the player's games names this router, so such a game counts as not
    // owned.
    setup::GameStatusKind status = setup::GameStatusKind::NotInstalled;
    for (const setup::MyGame& game : games) {
      if (game.router && *game.router == router->id) {
        status = game.status.kind;
        break;
      }
    }
    review.games.push_back({router->id, router->name, std::string(setup::status_word(status)),
                            status != setup::GameStatusKind::NotInstalled});
  }
  return review;
}

std::string ownership_text(const std::vector<GameNeed>& games) {
  if (games.empty()) return {};
  std::size_t owned = 0;
  std::string missing;
  for (const GameNeed& game : games) {
    if (game.owned) {
      ++owned;
    } else {
      missing += (missing.empty() ? "" : ", ") + game.name;
    }
  }
  // Nothing is missing here, and a single game is told by name instead of by number.
  if (owned == games.size()) {
    if (owned == 1) return format(OWN_THE_GAME, games.front().name);
    return format(OWN_ALL_GAMES, owned);
  }
  // The noun follows the total, not the owned count. With three games and only "Beta" missing, the
  // values are 2, 3, "games" and "Beta"; with one game not owned they start 0, 1, "game".
  return format(OWN_SOME_GAMES, owned, games.size(), games.size() == 1 ? "game" : "games", missing);
}

// No problems give an empty text, and a separator goes only between entries.
std::string problems_text(const std::vector<std::string>& problems) {
  std::string text;
  for (const std::string& problem : problems) text += (text.empty() ? "" : "; ") + problem;
  return text;
}

std::string ownership_for(const PackageReview& review) { return ownership_text(review.games); }

}  // namespace korvex_content::content
