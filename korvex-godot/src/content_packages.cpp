// KorvexContent's package methods: the `dirs` Dictionary and the hub list, the
// gathering of package files on this PC and on hubs, and the package,
// installed and hub router Dictionaries; installing, removing, rolling back
// and pinning hand their work to korvex-content and give its lines back.
#include <cstdint>
#include <limits>
#include <set>
#include <span>
#include <utility>
#include <variant>

#include "content.hpp"
#include "hub_fetch.hpp"
#include "korvex/content/content/install.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/content/rollback.hpp"
#include "korvex/content/hub/listing.hpp"
#include "korvex/content/hub/packages.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/core/games/my_games.hpp"
#include "korvex/core/session/settings.hpp"
#include "korvex/host/sessions/games.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/win/files.hpp"
#include "packed.hpp"
#include "sessions/values.hpp"

namespace korvex_godot::content_node {

namespace fs = std::filesystem;
namespace content = korvex_content::content;
namespace hub = korvex_content::hub;
namespace publish = korvex_content::publish;
using godot::Array;
using godot::Dictionary;
using godot::PackedStringArray;
using godot::String;
using godot::Variant;
using korvex_records::format;
using sessions::gstr;
using sessions::packed;

namespace {

// What a placement does to an item, in words for the player. The forms with {} are filled through
// format, so they need exactly the one argument action_text gives them.
constexpr std::string_view WILL_BE_INSTALLED = "will be installed";
constexpr std::string_view ACTION_ALREADY_INSTALLED = "already installed";
constexpr std::string_view REPLACES_COPY = "replaces the copy installed before";
constexpr std::string_view WILL_BE_INSTALLED_AS = "will be installed as {} (that name is taken)";
// How a need is met, in the words met_text picks from. The version form is used only when a
// version is known.
constexpr std::string_view NEED_INSTALLED_VERSION = "installed (version {})";
constexpr std::string_view NEED_INSTALLED = "installed";
constexpr std::string_view NEED_IN_THIS_PACKAGE = "in this package";
constexpr std::string_view NEED_FROM_PACKAGE = "from the package {}, installed first";
constexpr std::string_view NEED_MISSING = "missing";

// The engine's text form of the value under `key`; empty when it is missing.
std::string value_text(const Dictionary& d, const char* key) {
  // The has() test comes first because a nil Variant has a text form of its own, "<null>", which
  // would otherwise pass for a real value.
  return d.has(key) ? d.get(key, Variant()).stringify().utf8() : std::string();
}

// A missing key gives an empty path, which content_dirs_from reads as "not given" when it chooses
// its defaults.
fs::path folder_of(const Dictionary& d, const char* key) {
  return korvex_win::files::path_from_utf8(value_text(d, key));
}

std::vector<std::string> texts(const PackedStringArray& list) { return sessions::texts_of(Variant(list)); }

// Gives success and failure the same shape, so the caller can show "lines" without looking at "ok"
// first. A failure becomes a list of one line, the error text.
Dictionary lines_result(korvex::Result<content::MessageLines, std::string> done) {
  Dictionary out;
  out["ok"] = bool(done);
  out["lines"] = done ? packed(*done) : packed({std::move(done).error()});
  return out;
}

// The file name part of a location: after its last "/" or "\".
std::string file_name_part(std::string_view location) {
  // Both separators count, since a location may be a Windows path or a hub's. In "mods/a.korvex"
  // the slash is at 4, so the name starts at 5: "a.korvex". Without a separator the whole location
  // is the name.
  const auto slash = location.find_last_of("/\\");
  return std::string(slash == std::string_view::npos ? location : location.substr(slash + 1));
}

// Visits the placement with one branch per alternative. A new alternative in content::Placement
// needs its own branch here, as the lambda would otherwise reach its end without returning a text.
std::string action_text(const content::Placement& placement) {
  return std::visit(
      [](const auto& p) -> std::string {
        using T = std::decay_t<decltype(p)>;
        if constexpr (std::is_same_v<T, content::Install>) return std::string(WILL_BE_INSTALLED);
        if constexpr (std::is_same_v<T, content::AlreadyInstalled>) return std::string(ACTION_ALREADY_INSTALLED);
        if constexpr (std::is_same_v<T, content::Replace>) return std::string(REPLACES_COPY);
        // A refusal brings its own reason, so the text shown is exactly what the review decided.
        if constexpr (std::is_same_v<T, content::Refuse>) return p.reason;
        if constexpr (std::is_same_v<T, content::InstallAs>) return format(WILL_BE_INSTALLED_AS, p.name);
      },
      placement);
}

// Works like action_text, and a new alternative in content::NeedMet needs its own branch here too.
std::string met_text(const content::NeedMet& met) {
  return std::visit(
      [](const auto& m) -> std::string {
        using T = std::decay_t<decltype(m)>;
        // Version "1.2" gives "installed (version 1.2)", while an empty version gives plain
        // "installed" rather than empty brackets.
        if constexpr (std::is_same_v<T, content::Present>)
          return m.version.empty() ? std::string(NEED_INSTALLED) : format(NEED_INSTALLED_VERSION, m.version);
        if constexpr (std::is_same_v<T, content::InPackage>) return std::string(NEED_IN_THIS_PACKAGE);
        if constexpr (std::is_same_v<T, content::FromPackage>) return format(NEED_FROM_PACKAGE, m.name);
        if constexpr (std::is_same_v<T, content::Unmet>) return std::string(NEED_MISSING);
      },
      met);
}

// The games the routers of this PC, of the package and of every listed
// package are for.
std::vector<korvex_core::games::MyGame> games_for_review(const content::Package& package,
                                                         std::span<const content::CandidatePackage> entries,
                                                         const content::ContentDirs& dirs,
                                                         const std::string& tools_dir) {
  // The registry is a local copy that starts with this PC's routers and grows by those on offer.
  // Games can so be detected for routers that aren't installed yet, and nothing is installed by
  // it.
  korvex_core::registry::RouterRegistry registry = content::installed_routers_or_empty(dirs);
  for (auto& manifest : content::package_routers(package)) {
    (void)korvex_core::registry::add_installed_router(registry, std::move(manifest));
  }
  // When called for a listed package, the list holds that package too, so its routers are handed
  // over a second time. The results are dropped, so a router the registry turns down doesn't stop
  // the review.
  for (const content::CandidatePackage& entry : entries) {
    // An entry whose file couldn't be read holds an error instead of a package and has no routers
    // to give.
    if (!entry.package) continue;
    for (auto& manifest : content::package_routers(*entry.package)) {
      (void)korvex_core::registry::add_installed_router(registry, std::move(manifest));
    }
  }
  const std::string routers_dir = korvex_win::files::path_text(dirs.routers);
  return korvex_host::sessions::detect_games(registry, korvex_host::sessions::game_locations(routers_dir, tools_dir));
}

// One Dictionary per review item, in the review's order. The version comes from the package
// itself, looked up by kind and id, because the review item is only asked for its label and
// placement.
Array item_array(const content::Package& package, const content::PackageReview& review) {
  Array items;
  for (const content::ReviewItem& item : review.items) {
    const content::PackageItem* found = content::find_item(package, item.item.kind, item.item.id);
    Dictionary d;
    d["key"] = gstr(content::item_ref_text(item.item));
    d["kind"] = gstr(content::kind_word(item.item.kind));
    d["label"] = gstr(item.label);
    // A lookup that finds nothing leaves the version empty; the item is still listed.
    d["version"] = gstr(found ? found->version : std::string());
    d["action"] = gstr(action_text(item.placement));
    items.push_back(d);
  }
  return items;
}

// Builds one of two shapes. A package that couldn't be read has only "location", "source", "name"
// and "problem"; one that was read has an empty "problem" and the other keys as well. A reader
// must look at "problem" before it relies on the rest.
Dictionary package_dictionary(const content::CandidatePackage& entry,
                              std::span<const content::CandidatePackage> entries, const content::ContentDirs& dirs,
                              const std::vector<content::Installed>& installed, const std::string& tools_dir) {
  Dictionary d;
  d["location"] = gstr(entry.path);
  d["source"] = gstr(entry.source);
  if (!entry.package) {
    // Without a readable package there is no name to show, so the file name stands in for it.
    d["name"] = gstr(file_name_part(entry.path));
    d["problem"] = gstr(entry.package.error());
    return d;
  }
  const content::Package& package = *entry.package;
  // The games must be known before the review, which takes them to fill its game list and its
  // texts.
  const auto games = games_for_review(package, entries, dirs, tools_dir);
  // The whole candidate list goes in, not just this entry, because a need may be met by another
  // package (content::FromPackage).
  const content::PackageReview review = content::review_package(package, dirs, entries, games);
  // Trust is judged against the feed read with the dirs, so every package of one listing is judged
  // by the same feed.
  const publish::Trust trust = content::package_trust(package, dirs.feed);
  const content::PackageInfo& info = package.toml.package;
  d["problem"] = String();
  d["id"] = gstr(info.id);
  d["name"] = gstr(info.name);
  d["version"] = gstr(info.version);
  d["author"] = gstr(info.author);
  d["description"] = gstr(info.description);
  d["summary"] = gstr(content::item_counts(package));
  d["trust"] = gstr(publish::trust_text(trust));
  d["trust_word"] = gstr(publish::trust_word(trust.level));
  // Stays an empty byte array when the package has no thumbnail, so the key keeps its type.
  godot::PackedByteArray thumbnail;
  if (package.thumbnail) thumbnail = packed_array<godot::PackedByteArray>(*package.thumbnail);
  d["thumbnail"] = thumbnail;
  d["items"] = item_array(package, review);
  Array needs;
  for (const content::NeedCheck& need : review.needs) {
    Dictionary n;
    n["key"] = gstr(content::item_ref_text(need.need));
    n["met"] = gstr(met_text(need.met));
    needs.push_back(n);
  }
  d["needs"] = needs;
  Array game_list;
  for (const content::GameNeed& game : review.games) {
    Dictionary g;
    g["name"] = gstr(game.name);
    g["owned"] = game.owned;
    g["status"] = gstr(game.status);
    game_list.push_back(g);
  }
  d["games"] = game_list;
  d["ownership"] = gstr(content::ownership_for(review));
  d["first"] = packed(review.first);
  // Comes from the same list as "problems" below, so "can_install" is true exactly when that list
  // is empty.
  d["can_install"] = review.problems.empty();
  d["problems"] = packed(review.problems);
  // Null when the installed record has no package of this id. "installed" is then empty and
  // "pinned" false, which is how the caller tells a new package from an installed one.
  const content::Installed* here = content::find_installed(installed, info.id);
  d["installed"] = gstr(here ? here->version : std::string());
  d["pinned"] = here ? here->pinned : false;
  return d;
}

// The Steam app of a game Dictionary: an integer (or a text of one) above 0
// that fits an app id.
std::optional<std::uint32_t> steam_app_of(const Dictionary& game) {
  // Takes the three forms a number may arrive in, brings each to a 64-bit integer and lets the
  // last check decide the range. Nothing is returned for a missing key or an unusable value, and
  // the game can still be matched by its exe or router.
  if (!game.has("steam_app")) return std::nullopt;
  const Variant value = game.get("steam_app", Variant());
  std::int64_t number = 0;
  switch (value.get_type()) {
    case Variant::INT: number = std::int64_t(value); break;
    // Numbers the engine parses from JSON arrive as floats, so a whole number may come this way.
    case Variant::FLOAT: {
      const double f = double(value);
      // The range is checked before the cast, since casting a double that doesn't fit is
      // undefined. Written as a negation, the test also turns NaN away. 440.7 becomes 440; 0.5
      // passes here, becomes 0 and is refused below.
      if (!(f > 0 && f <= double(std::numeric_limits<std::uint32_t>::max()))) return std::nullopt;
      number = std::int64_t(f);
      break;
    }
    case Variant::STRING: {
      const std::string text = sessions::text_of(value);
      // Digits only, so a sign or a space is refused. The largest 32-bit value, 4294967295, has 10
      // digits, and the length limit keeps std::stoll from throwing. "9999999999" passes here and
      // is refused by the range check below.
      if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
        return std::nullopt;
      }
      number = std::stoll(text);
      break;
    }
    // Any other type, a bool or nil among them, is no app id.
    default: return std::nullopt;
  }
  // The common check for all three forms; only after it is the narrowing to 32 bits exact.
  if (number <= 0 || number > std::int64_t(std::numeric_limits<std::uint32_t>::max())) return std::nullopt;
  return std::uint32_t(number);
}

}  // namespace

// Folders missing from the Dictionary stay empty, except the record and the feed folder, which
// fall back to the user's own. Tests can so point each of them elsewhere.
content::ContentDirs content_dirs_from(const Dictionary& d) {
  content::ContentDirs dirs;
  dirs.routers = folder_of(d, "routers");
  dirs.scenarios = folder_of(d, "scenarios");
  dirs.addons = folder_of(d, "addons");
  dirs.devices = folder_of(d, "devices");
  dirs.record = folder_of(d, "record");
  // If the default path isn't available either, the record stays empty.
  if (dirs.record.empty()) {
    if (auto record = content::installed_toml_path()) dirs.record = std::move(*record);
  }
  // The feed is read anew on each call, so one that refresh_hubs has stored in the default folder
  // counts from the next call on, without a restart.
  fs::path feed_folder = folder_of(d, "feed_dir");
  if (feed_folder.empty()) feed_folder = publish::feed_dir();
  if (!feed_folder.empty()) dirs.feed = publish::read_feed(feed_folder);
  return dirs;
}

// The key's presence decides, not its content: an empty "hubs" list means no hubs at all and
// doesn't fall back to the settings.
std::vector<std::string> hubs_from(const Dictionary& d) {
  if (d.has("hubs")) return sessions::texts_of(d.get("hubs", Variant()));
  return korvex_core::session::load_user_settings().settings.hubs;
}

// The order of the result is the order shown: local packages first, then each hub's in the order
// of the hub list. Each hub works with a cache folder derived from its own location.
std::vector<content::CandidatePackage> gather_packages(const std::vector<std::string>& folders,
                                                       const std::vector<std::string>& files,
                                                       const std::vector<std::string>& hubs, const HubAccess& access) {
  std::vector<content::CandidatePackage> entries = content::find_package_files(folders, files);
  for (const std::string& location : hubs) {
    for (content::CandidatePackage& entry :
         hub::hub_packages(location, hub::cache_dir(location), access.signers, access.get)) {
      entries.push_back(std::move(entry));
    }
  }
  return entries;
}

// The dirs, the candidates and the installed record are read once and shared by all entries. The
// list must be complete before the first entry is described, because each review looks at all
// candidates.
Array list_packages(const PackedStringArray& folders, const PackedStringArray& files, const Dictionary& dirs,
                    const String& tools_dir, const HubAccess& access) {
  const content::ContentDirs content_dirs = content_dirs_from(dirs);
  const auto entries = gather_packages(texts(folders), texts(files), hubs_from(dirs), access);
  const auto installed = content::read_installed(content_dirs.record);
  const std::string tools = tools_dir.utf8();
  Array list;
  for (const content::CandidatePackage& entry : entries) {
    list.push_back(package_dictionary(entry, entries, content_dirs, installed, tools));
  }
  return list;
}

// Gathers the candidates as list_packages does, so that needs can be filled from the packages the
// player was shown. The same folders, files and dirs should be passed as for the listing, or the
// outcome may differ from it.
Dictionary install(const String& path, const PackedStringArray& folders, const PackedStringArray& files,
                   const Dictionary& dirs, const String& tools_dir, const HubAccess& access) {
  const content::ContentDirs content_dirs = content_dirs_from(dirs);
  const auto entries = gather_packages(texts(folders), texts(files), hubs_from(dirs), access);
  const fs::path file = sessions::path_of(path);
  // Read here for its routers, which games_for_review needs; content::install is then given the
  // path and not this package.
  auto package = content::read_package_files(file);
  // An unreadable package ends here as a failed result, before the search for games.
  if (!package) return lines_result(korvex::Err{std::move(package).error()});
  const auto games = games_for_review(*package, entries, content_dirs, tools_dir.utf8());
  return lines_result(content::install(file, content_dirs, entries, games));
}

Dictionary uninstall(const String& id, const Dictionary& dirs) {
  return lines_result(content::uninstall(id.utf8(), content_dirs_from(dirs)));
}

Dictionary rollback(const String& id, const Dictionary& dirs) {
  return lines_result(content::rollback(id.utf8(), content_dirs_from(dirs)));
}

// Unlike its neighbours it has no lines to report: an empty String means done, any other is the
// error.
String pin(const String& id, bool pinned, const Dictionary& dirs) {
  auto done = content::set_pinned(id.utf8(), pinned, content_dirs_from(dirs));
  return done ? String() : gstr(done.error());
}

Array list_installed(const Dictionary& dirs) {
  const content::ContentDirs content_dirs = content_dirs_from(dirs);
  Array list;
  for (const content::Installed& entry : content::read_installed(content_dirs.record)) {
    // Chooses among the archived versions with the installed one in view. No choice leaves "older"
    // empty, which tells the caller there is nothing to roll back to.
    const auto older = content::rollback_choice(content::archived_versions(entry.id, content_dirs), entry.version);
    Dictionary d;
    d["id"] = gstr(entry.id);
    d["name"] = gstr(entry.name);
    d["version"] = gstr(entry.version);
    d["author"] = gstr(entry.author);
    d["from"] = gstr(entry.from);
    d["items"] = packed(entry.items);
    d["pinned"] = entry.pinned;
    d["older"] = gstr(older ? older->version : std::string());
    list.push_back(d);
  }
  return list;
}

// Loads each hub's index once, before the games are gone through, so the number of fetches depends
// on the hubs and not on hubs times games. A hub whose index can't be loaded is left out and the
// others still count.
Dictionary community_routers(const Dictionary& dirs, const Array& games, const HubAccess& access) {
  std::vector<hub::HubIndex> indexes;
  for (const std::string& location : hubs_from(dirs)) {
    if (auto index = load_hub_index(location, access.signers, access.get)) indexes.push_back(std::move(*index));
  }
  Dictionary out;
  for (std::int64_t i = 0; i < games.size(); ++i) {
    // Entries that aren't Dictionaries are passed over, since the Array comes from the engine and
    // may hold anything.
    if (games[i].get_type() != Variant::DICTIONARY) continue;
    const Dictionary game = games[i];
    const std::optional<std::uint32_t> app = steam_app_of(game);
    const std::string exe = value_text(game, "game_exe");
    const std::string router = value_text(game, "router");
    // Starts empty for each game, so a package may be offered for several games but only once for
    // each. If two hubs list the same id, the entry of the hub that comes first is kept, whatever
    // the versions.
    std::set<std::string> taken;
    Array offered;
    for (const hub::HubIndex& index : indexes) {
      // The entries come back as pointers, so `indexes` is filled before this loop and must not
      // change while it runs.
      for (const hub::HubPackage* entry : hub::community_routers(index, app, exe, router)) {
        if (!taken.insert(entry->id).second) continue;
        Dictionary d;
        d["id"] = gstr(entry->id);
        d["name"] = gstr(entry->name);
        d["version"] = gstr(entry->version);
        d["author"] = gstr(entry->author);
        d["summary"] = gstr(entry->summary);
        d["routers"] = packed(entry->routers);
        offered.push_back(d);
      }
    }
    // A game with no offers gets no key, so the caller should test for the name before reading it.
    if (!offered.is_empty()) out[gstr(value_text(game, "name"))] = offered;
  }
  return out;
}

}  // namespace korvex_godot::content_node
