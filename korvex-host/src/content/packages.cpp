// The package methods: the places made into ContentDirs, the gathering of
// package files on this PC and on hubs, each package's review shown for the
// player, and installing, removing, rolling back and pinning through
// korvex-content.
#include "korvex/host/content/packages.hpp"

#include <algorithm>
#include <set>
#include <type_traits>
#include <utility>

#include "korvex/base/overloaded.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/content/hub/listing.hpp"
#include "korvex/content/hub/packages.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/core/setup/my_games.hpp"
#include "korvex/core/session/settings.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/text_file.hpp"

namespace korvex_host::content {

namespace fs = std::filesystem;
namespace kc = korvex_content::content;
namespace hub = korvex_content::hub;
namespace publish = korvex_content::publish;
using korvex_records::format;

namespace {

// Turns the caller's places into one set of content folders and works the package actions from it:
// listing, installing, removing, rolling back and pinning. Package files from local folders and
// from hubs are gathered into one list, and the whole list goes along when a single package is
// judged, since another listed package can supply what it needs. The listings settle interrupted
// work before they read the record; the calls that change packages first check that the record's
// place can hold a plain file. An unreadable package stays in the list with its error, while a hub
// whose index doesn't load offers no community routers.
constexpr std::string_view WILL_BE_INSTALLED = "will be installed";
constexpr std::string_view ACTION_ALREADY_INSTALLED = "already installed";
constexpr std::string_view REPLACES_COPY = "replaces the copy installed before";
constexpr std::string_view WILL_BE_INSTALLED_AS = "will be installed as {} (that name is taken)";
constexpr std::string_view NEED_INSTALLED_VERSION = "installed (version {})";
constexpr std::string_view NEED_INSTALLED = "installed";
constexpr std::string_view NEED_IN_THIS_PACKAGE = "in this package";
constexpr std::string_view NEED_FROM_PACKAGE = "from the package {}, installed first";
constexpr std::string_view NEED_MISSING = "missing";

// Converted by path_from_utf8 because fs::path's own constructor reads narrow text in the system
// code page on Windows, which would garble names with other letters.
fs::path folder_of(const std::string& text) { return korvex_platform::files::path_from_utf8(text); }

// The file name part of a location: after its last "/" or "\".
std::string file_name_part(std::string_view location) {
  // Both separators count, whichever comes last: in "packs/new\a.pkg" the last one is at 9, so the
  // name is "a.pkg". A location without a separator comes back whole, and one that ends in a
  // separator gives an empty name.
  const auto slash = location.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? location : location.substr(slash + 1));
}

std::string action_text(const kc::Placement& placement) {
  // There is no catch-all here, so a kind of placement added to kc::Placement has to be given its
  // text before this compiles.
  return std::visit(korvex_base::Overloaded{
                        [](const kc::Install&) { return std::string(WILL_BE_INSTALLED); },
                        [](const kc::AlreadyInstalled&) { return std::string(ACTION_ALREADY_INSTALLED); },
                        [](const kc::Replace&) { return std::string(REPLACES_COPY); },
                        [](const kc::Refuse& p) { return p.reason; },
                        [](const kc::InstallAs& p) { return format(WILL_BE_INSTALLED_AS, p.name); },
                    },
                    placement);
}

std::string met_text(const kc::NeedMet& met) {
  return std::visit(korvex_base::Overloaded{
                        [](const kc::Present& m) {
                          // Without this case an item that states no version would be shown with
                          // an empty one in the brackets.
                          return m.version.empty() ? std::string(NEED_INSTALLED)
                                                   : format(NEED_INSTALLED_VERSION, m.version);
                        },
                        [](const kc::InPackage&) { return std::string(NEED_IN_THIS_PACKAGE); },
                        [](const kc::FromPackage& m) { return format(NEED_FROM_PACKAGE, m.name); },
                        [](const kc::Unmet&) { return std::string(NEED_MISSING); },
                    },
                    met);
}

// The games the routers of this PC, of the package and of every listed
// package are for.
std::vector<korvex_core::setup::MyGame> games_for_review(const kc::Package& package,
                                                         std::span<const kc::CandidatePackage> entries,
                                                         const kc::ContentDirs& dirs, std::string_view tools_dir) {
  // The routers below are added to this local registry so that games are also looked for when
  // their router isn't installed yet.
  korvex_core::registry::RouterRegistry registry = kc::installed_routers_or_empty(dirs);
  // The result of adding is dropped, so a router that can't be added doesn't stop the review.
  for (auto& manifest : kc::package_routers(package)) {
    (void)korvex_core::registry::add_installed_router(registry, std::move(manifest));
  }
  for (const kc::CandidatePackage& entry : entries) {
    // An entry that didn't read holds an error in place of a package and has no routers to give.
    if (!entry.package) continue;
    for (auto& manifest : kc::package_routers(*entry.package)) {
      (void)korvex_core::registry::add_installed_router(registry, std::move(manifest));
    }
  }
  const std::string routers_dir = korvex_platform::files::path_text(dirs.routers);
  return sessions::detect_games(registry, sessions::game_locations(routers_dir, tools_dir));
}

// Settles what a cut-off operation left beside installed.toml before it is
// read for showing, telling the sentence of a journal set aside.
void settle_for_showing(const kc::ContentDirs& dirs, const LineSink& tell) {
  auto told = kc::settle_for_showing(dirs);
  // Settling has happened by now with or without a sink; only the sentence is lost when the caller
  // gave none.
  if (told && tell) tell(*told);
}

// Joins the review, the trust and the installed record into what the player sees of one package
// that reads. The games are detected anew in each call, so a listing detects them once per
// readable package, while `installed` is read once by the caller and shared.
PackageDetails details_of(const kc::Package& package, std::span<const kc::CandidatePackage> entries,
                          const kc::ContentDirs& dirs, const std::vector<kc::Installed>& installed,
                          std::string_view tools_dir) {
  const auto games = games_for_review(package, entries, dirs, tools_dir);
  kc::PackageReview review = kc::review_package(package, dirs, entries, games);
  // Judged by the feed that content_dirs_of read into `dirs`, so all packages of one listing are
  // held to the same feed.
  const publish::Trust trust = kc::package_trust(package, dirs.feed);
  PackageDetails d;
  d.info = package.toml.package;
  d.summary = kc::item_counts(package);
  d.trust = publish::trust_text(trust);
  d.trust_word = publish::trust_word(trust.level);
  d.thumbnail = package.thumbnail;
  for (const kc::ReviewItem& item : review.items) {
    // The review's item has no version of its own here, so it is looked up in the package; when
    // the lookup finds nothing, the version stays empty.
    const kc::PackageItem* found = kc::find_item(package, item.item.kind, item.item.id);
    d.items.push_back({kc::item_ref_text(item.item), std::string(kc::kind_word(item.item.kind)), item.label,
                       found ? found->version : std::string(), action_text(item.placement)});
  }
  for (const kc::NeedCheck& need : review.needs) d.needs.push_back({kc::item_ref_text(need.need), met_text(need.met)});
  // Has to come before the moves below: it reads the review, and they take its games, first
  // packages and problems away.
  d.ownership = kc::ownership_for(review);
  d.games = std::move(review.games);
  d.first = std::move(review.first);
  d.problems = std::move(review.problems);
  // Matched by package id alone, so the version shown as installed may differ from this package's.
  // Without a record entry both fields keep their defaults.
  if (const kc::Installed* here = kc::find_installed(installed, d.info.id)) {
    d.installed = here->version;
    d.pinned = here->pinned;
  }
  return d;
}

// Why the installed packages' record can't be at `record`, told by a look
// before anything is made beside it (its lock, its journal): a link there is
// never followed, and only a plain file is the record. Nothing there yet is
// a record still to be made.
std::optional<std::string> record_place_refusal(const fs::path& record) {
  namespace files = korvex_platform::files;
  // Kinds without a case pass by the default, a place with nothing there among them, so a new
  // EntryKind that must be refused needs its own case.
  switch (files::kind_at(record)) {
    case files::EntryKind::link: return files::path_error(record, files::LINK_NOT_FOLLOWED);
    case files::EntryKind::folder:
    case files::EntryKind::other: return files::path_error(record, files::NOT_PLAIN_FILE);
    default: return std::nullopt;
  }
}

}  // namespace

// Does more than convert names: it reads the feed from disk, so each call works with the feed as
// it is then. Only the record and the feed folder have a fallback; the other folders stay empty
// when their text is empty.
kc::ContentDirs content_dirs_of(const ContentPlaces& places) {
  kc::ContentDirs dirs;
  dirs.routers = folder_of(places.routers);
  dirs.scenarios = folder_of(places.scenarios);
  dirs.addons = folder_of(places.addons);
  dirs.devices = folder_of(places.devices);
  dirs.record = folder_of(places.record);
  // When installed_toml_path has no path to give either, the record's path stays empty.
  if (dirs.record.empty()) {
    if (auto record = kc::installed_toml_path()) dirs.record = std::move(*record);
  }
  fs::path feed_folder = folder_of(places.feed_dir);
  if (feed_folder.empty()) feed_folder = publish::feed_dir();
  if (!feed_folder.empty()) dirs.feed = publish::read_feed(feed_folder);
  return dirs;
}

std::vector<std::string> hubs_of(const ContentPlaces& places) {
  // A list that is set but empty means no hubs at all; the user's settings are read only when it
  // isn't set.
  if (places.hubs) return *places.hubs;
  return korvex_core::session::load_user_settings().settings.hubs;
}

std::vector<kc::CandidatePackage> gather_packages(const std::vector<std::string>& folders,
                                                  const std::vector<std::string>& files,
                                                  const std::vector<std::string>& hubs, const HubAccess& access) {
  // Files from this PC come first, then each hub's packages in the order of `hubs`. Duplicates
  // aren't removed here, so a package found in both has two entries.
  std::vector<kc::CandidatePackage> entries = kc::find_package_files(folders, files);
  for (const std::string& location : hubs) {
    for (kc::CandidatePackage& entry :
         hub::hub_packages(location, hub::cache_dir(location), access.signers, access.get)) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

std::optional<hub::HubIndex> load_hub_index(std::string_view location, const HubAccess& access) {
  const hub::HubSource source{std::string(location), hub::cache_dir(location)};
  auto fetched = hub::fetch_index(source, access.signers, access.get);
  // The reason is dropped here; callers learn only that there is no index.
  if (!fetched) return std::nullopt;
  return std::move(fetched->index);
}

korvex::Result<std::string, std::string> fetch_feed_body(std::string_view address, std::uint64_t cap) {
  // web_get gives back a getter with the time limit set, which is then called with the address and
  // the size cap.
  return hub::web_get(hub::FETCH_TIME_LIMIT)(address, cap);
}

std::vector<PackageView> list_packages(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                                       const ContentPlaces& places, std::string_view tools_dir, const HubAccess& access,
                                       const LineSink& tell) {
  const kc::ContentDirs dirs = content_dirs_of(places);
  const auto entries = gather_packages(folders, files, hubs_of(places), access);
  // Has to come before read_installed, or the views could show the record as a cut-off operation
  // left it.
  settle_for_showing(dirs, tell);
  const auto installed = kc::read_installed(dirs.record);
  std::vector<PackageView> views;
  views.reserve(entries.size());
  for (const kc::CandidatePackage& entry : entries) {
    // The empty UnreadablePackage only fills the field; both branches below replace it.
    PackageView view{entry.path, entry.source, UnreadablePackage{}};
    if (entry.package)
      view.shown = details_of(*entry.package, entries, dirs, installed, tools_dir);
    else
      view.shown = UnreadablePackage{file_name_part(entry.path), entry.package.error()};
    views.push_back(std::move(view));
  }
  return views;
}

korvex::Result<kc::MessageLines, std::string> install(const fs::path& path, const std::vector<std::string>& folders,
                                                      const std::vector<std::string>& files,
                                                      const ContentPlaces& places, std::string_view tools_dir,
                                                      const HubAccess& access) {
  const kc::ContentDirs dirs = content_dirs_of(places);
  const auto entries = gather_packages(folders, files, hubs_of(places), access);
  // A file the gathering read already (given with the same text) isn't read again.
  const std::string shown = korvex_platform::files::path_text(path);
  // Compared as text, so the same file written another way (a relative path, say) isn't found here
  // and is read again.
  const auto gathered = std::find_if(entries.begin(), entries.end(),
                                     [&](const kc::CandidatePackage& entry) { return entry.path == shown; });
  std::optional<korvex::Result<kc::Package, std::string>> read;
  if (gathered == entries.end()) read.emplace(kc::read_package_files(path));
  // Refers to whichever result exists, without copying the package, so `read` and `entries` must
  // stay untouched while it is used. `gathered` is valid here, since `read` is unset only when the
  // search found an entry.
  const korvex::Result<kc::Package, std::string>& package = read ? *read : gathered->package;
  if (!package) return korvex::Err{package.error()};
  if (auto refused = record_place_refusal(dirs.record)) return korvex::Err{std::move(*refused)};
  const auto games = games_for_review(*package, entries, dirs, tools_dir);
  // Takes all entries, not just this package, because a need may be met by another listed package
  // that is installed first.
  return kc::install_package(*package, path, dirs, entries, games);
}

korvex::Result<kc::MessageLines, std::string> uninstall(std::string_view id, const ContentPlaces& places) {
  const kc::ContentDirs dirs = content_dirs_of(places);
  // Comes before kc::uninstall so that a refused record place ends the call with nothing removed.
  if (auto refused = record_place_refusal(dirs.record)) return korvex::Err{std::move(*refused)};
  return kc::uninstall(id, dirs);
}

korvex::Result<kc::MessageLines, std::string> rollback(std::string_view id, const ContentPlaces& places) {
  const kc::ContentDirs dirs = content_dirs_of(places);
  if (auto refused = record_place_refusal(dirs.record)) return korvex::Err{std::move(*refused)};
  return kc::rollback(id, dirs);
}

korvex::Result<void, std::string> pin(std::string_view id, bool pinned, const ContentPlaces& places,
                                      const LineSink& tell) {
  const kc::ContentDirs dirs = content_dirs_of(places);
  if (auto refused = record_place_refusal(dirs.record)) return korvex::Err{std::move(*refused)};
  kc::MessageLines told;
  auto pinning = kc::set_pinned(id, pinned, dirs, &told);
  // The lines are passed on whether or not the pinning succeeded; its result is returned after
  // them.
  if (tell) {
    for (const std::string& line : told) tell(line);
  }
  return pinning;
}

std::vector<InstalledView> list_installed(const ContentPlaces& places, const LineSink& tell) {
  const kc::ContentDirs dirs = content_dirs_of(places);
  settle_for_showing(dirs, tell);
  std::vector<InstalledView> list;
  for (kc::Installed& entry : kc::read_installed(dirs.record)) {
    // Worked out before the entry is moved into the list, as it needs the entry's id and version.
    // An empty version in the view means there is none to roll back to.
    const auto older = kc::rollback_choice(kc::archived_versions(entry.id, dirs), entry.version);
    std::string version = older ? older->version : std::string();
    list.push_back({std::move(entry), std::move(version)});
  }
  return list;
}

std::vector<OfferedRouters> community_routers(const ContentPlaces& places, const std::vector<GameAsked>& games,
                                              const HubAccess& access) {
  // Loaded once before the games are gone through, so asking for many games still fetches each
  // hub's index once. A hub without an index is passed over.
  std::vector<hub::HubIndex> indexes;
  for (const std::string& location : hubs_of(places)) {
    if (auto index = load_hub_index(location, access)) indexes.push_back(std::move(*index));
  }
  std::vector<OfferedRouters> offered;
  for (const GameAsked& game : games) {
    // Fresh for each game: a package is offered once per game but may appear under several games.
    // When two hubs list the same id, the entry of the hub that comes first in the list is kept.
    std::set<std::string> taken;
    OfferedRouters found{game.name, {}};
    for (const hub::HubIndex& index : indexes) {
      for (const hub::HubPackage* entry : hub::community_routers(index, game.steam_app, game.game_exe, game.router)) {
        if (taken.insert(entry->id).second) found.packages.push_back(*entry);
      }
    }
    // Games without an offer are left out, so the result can be shorter than `games` and must be
    // matched by name, not by position.
    if (!found.packages.empty()) offered.push_back(std::move(found));
  }
  return offered;
}

}  // namespace korvex_host::content
