// The content methods of the host without the engine: the folders a caller
// names (ContentPlaces) made into ContentDirs, the package files gathered
// from this PC and the hubs, each shown with its review (PackageView), and
// installing, removing, rolling back and pinning handed to korvex-content.
// The engine's content class turns its arguments into these records and the
// records back into its values; nothing here raises, every failure is a value.
// Before a list or a pin reads installed.toml, what an operation cut off
// left beside it is settled; a journal that couldn't be trusted is set aside
// and its sentence goes to the `tell` sink, once (install, uninstall and
// rollback give it as their first line).
//
//   auto shown = list_packages(folders, files, places, tools_dir);
//   auto lines = install(path, folders, files, places, tools_dir);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/content/content/install.hpp"
#include "korvex/content/content/installed.hpp"
#include "korvex/content/content/installed_packages.hpp"
#include "korvex/content/content/local_packages.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/index.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/host/line_sink.hpp"
#include "korvex/result.hpp"

namespace korvex_host::content {

// Who may sign a hub's index, and how hubs are reached.
struct HubAccess {
  std::span<const korvex_content::publish::OfficialSigner> signers = korvex_content::publish::OFFICIAL_SIGNERS;
  korvex_content::hub::GetFunction get = korvex_content::hub::web_get();
};

// The package file extension, without its dot.
inline constexpr std::string_view PACKAGE_EXTENSION = "korvex";

// What a caller names of the places content lives, as the texts it gave
// (an empty text: not given).
struct ContentPlaces {
  std::string routers;
  std::string scenarios;
  std::string addons;
  std::string devices;
  std::string record;                                    // installed.toml; not given: the user data folder's
  std::string feed_dir;                                  // not given: the user data folder's feed folder
  std::optional<std::vector<std::string>> hubs;          // none: the user settings' hubs
  std::optional<std::vector<std::string>> game_folders;  // none: the folders of the games found
  std::string keys_dir;                                  // not given: the user's own key folder
};

// The ContentDirs of the places, with the signed feed of the feed folder.
korvex_content::content::ContentDirs content_dirs_of(const ContentPlaces& places);
// The hub list of the places, else the user settings' hubs.
std::vector<std::string> hubs_of(const ContentPlaces& places);

// The package files of the folders and files, then those of each hub.
std::vector<korvex_content::content::CandidatePackage> gather_packages(const std::vector<std::string>& folders,
                                                                       const std::vector<std::string>& files,
                                                                       const std::vector<std::string>& hubs,
                                                                       const HubAccess& access);

// The hub's index, fetched and checked with its kept copy in the hub's cache
// folder; nothing when that fails. The failure is not printed: one hub that
// can't be reached only leaves that hub out of the caller's list.
std::optional<korvex_content::hub::HubIndex> load_hub_index(std::string_view location, const HubAccess& access = {});

// The body at `address`, or the failure text, as the hub code's own GET gives
// them (hub::web_get: the fetch time limit, at most `cap` bytes, a signature
// refused past hub::SIGNATURE_CAP), in the shape of hub::GetFunction.
korvex::Result<std::string, std::string> fetch_feed_body(std::string_view address, std::uint64_t cap);

// One item of a package as its review places it.
struct ReviewedItem {
  std::string key;   // "{kind}:{id}"
  std::string kind;  // the kind word
  std::string label;
  std::string version;  // as the package records it; empty when it has none
  std::string action;   // what installing does with it, for the player
};

// One need of a package and how it is met, for the player.
struct ReviewedNeed {
  std::string key;
  std::string met;
};

// A package that reads, with its review against this PC.
struct PackageDetails {
  korvex_content::content::PackageInfo info;
  std::string summary;     // the item counts
  std::string trust;       // the trust sentence
  std::string trust_word;  // "unsigned", "community", "verified" or "official"
  std::optional<std::string> thumbnail;
  std::vector<ReviewedItem> items;
  std::vector<ReviewedNeed> needs;
  std::vector<korvex_content::content::GameNeed> games;
  std::string ownership;
  std::vector<std::string> first;     // packages installed before it
  std::vector<std::string> problems;  // installing is refused while there is any
  std::string installed;              // the installed version; empty when not installed
  bool pinned = false;
};

// A package file that doesn't read: the file name part of its location and why.
struct UnreadablePackage {
  std::string name;
  std::string problem;
};

struct PackageView {
  std::string location;
  std::string source;
  std::variant<PackageDetails, UnreadablePackage> shown;
};

// One view per gathered package file, in gathering order. `tools_dir` is
// passed to the game detection.
std::vector<PackageView> list_packages(const std::vector<std::string>& folders, const std::vector<std::string>& files,
                                       const ContentPlaces& places, std::string_view tools_dir,
                                       const HubAccess& access = {}, const LineSink& tell = {});

// Installs the package file at `path`, the gathered packages satisfying its
// needs: its step lines, or the one error line. The file is read once: a
// path the gathering listed with the same text is taken as it read it.
korvex::Result<korvex_content::content::MessageLines, std::string> install(
    const std::filesystem::path& path, const std::vector<std::string>& folders, const std::vector<std::string>& files,
    const ContentPlaces& places, std::string_view tools_dir, const HubAccess& access = {});
korvex::Result<korvex_content::content::MessageLines, std::string> uninstall(std::string_view id,
                                                                             const ContentPlaces& places);
korvex::Result<korvex_content::content::MessageLines, std::string> rollback(std::string_view id,
                                                                            const ContentPlaces& places);
korvex::Result<void, std::string> pin(std::string_view id, bool pinned, const ContentPlaces& places,
                                      const LineSink& tell = {});

// An installed package with the version a rollback would go back to (empty
// when none is kept).
struct InstalledView {
  korvex_content::content::Installed entry;
  std::string older;
};
std::vector<InstalledView> list_installed(const ContentPlaces& places, const LineSink& tell = {});

// A game asked about for community routers.
struct GameAsked {
  std::string name;
  std::optional<std::uint32_t> steam_app;
  std::string game_exe;
  std::string router;  // its installed router, whose own package isn't offered
};

// The hub packages offering routers for one game, each id once, from the
// first hub that lists it.
struct OfferedRouters {
  std::string game;
  std::vector<korvex_content::hub::HubPackage> packages;
};

// One entry per game that any hub offers routers for, in the games' order
// (a later game of the same name comes as another entry).
std::vector<OfferedRouters> community_routers(const ContentPlaces& places, const std::vector<GameAsked>& games,
                                              const HubAccess& access = {});

}  // namespace korvex_host::content
