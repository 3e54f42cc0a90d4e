// `hub add` and `hub list`. `add` checks the package (read and its signature
// checked, signed at all, the publish scan without games, a passing and
// current conformance report for each router) and the hub's index (signed by
// the key given, or taken as it stands with --resign-index; within the fetch
// cap, parsed, this version not there with other bytes, the id not another
// author's, its file name free) before it writes anything; the index it signs
// names the addresses it is published at when --url gives them, and is no
// larger than players fetch. The index it signed is kept in the hub folder's
// LAST_SIGNED_FOLDER, the last verified index of a later --resign-index. The
// hub folder is opened once and read and written through, following no link:
// a hub's folder is shared, and a link left in it is refused, never read or
// written through.
#include "korvex/cli/publish/hub_command.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <system_error>
#include <vector>

#include "korvex/cli/publish/official_key.hpp"
#include "korvex/cli/publish/package_command.hpp"
#include "korvex/content/content/package.hpp"
#include "korvex/content/content/package_write.hpp"
#include "korvex/content/content/review.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/hub/fetch.hpp"
#include "korvex/content/hub/listing.hpp"
#include "korvex/content/hub/packages.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/content/publish/scan.hpp"
#include "korvex/content/publish/short_texts.hpp"
#include "korvex/content/publish/signature.hpp"
#include "korvex/content/publish/signed_pair.hpp"
#include "korvex/content/publish/trust.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/files/regular_file.hpp"
#include "korvex/platform/files/text_file.hpp"
#include "korvex/platform/network/http.hpp"
#include "publish/publish_words.hpp"

namespace korvex_cli {

namespace {

namespace fs = std::filesystem;
namespace content = korvex_content::content;
namespace hub = korvex_content::hub;
namespace publish = korvex_content::publish;
namespace files = korvex_platform::files;
namespace http = korvex_platform::http;
using korvex_records::format;

constexpr std::string_view NOT_A_PLAIN_PACKAGE = "it isn't a plain file (a device, a pipe or a socket)";
constexpr std::string_view DIFFERENT_CONTENTS =
    "{} {} is already on the hub with different contents; publish it as a new version";
constexpr std::string_view ANOTHER_AUTHOR =
    "`{}` is already on the hub, signed by {} (key {}); only its author can publish new versions (send them a "
    "proposed change, or publish a continuation with a new id)";
constexpr std::string_view FILE_NAME_REFUSED = "{} {} can't be stored on the hub: {}";
constexpr std::string_view FILE_NAME_TAKEN =
    "{} {} would be stored as {}, which the hub's {} {} already uses; publish it as another version";
// The largest sequence an index is given: the largest integer a TOML
// document holds, so that every reader of the index reads it.
constexpr std::uint64_t LARGEST_SEQUENCE = std::numeric_limits<std::int64_t>::max();
constexpr std::string_view SEQUENCE_AT_END =
    "the hub's index is at sequence {}, the largest there is, so no installation would take a newer one; start a "
    "new hub";
constexpr std::string_view SIGNATURE_ADDRESS = "{}.sig";
constexpr std::string_view NOT_BY_THIS_KEY = "it isn't signed by this key";
constexpr std::string_view STORED_NAME = "{}-{}.korvex";
constexpr std::string_view STORED_FILE = "packages/{}";
constexpr std::string_view ADDED_LINE = "added {} {} ({}) by {} to {}\n";
constexpr std::string_view NOTE_LINE = "note {}\n";
constexpr std::string_view HEADING_LINE = "{} (index {}): {} packages\n";
constexpr std::string_view FAIL_LINE = "  FAIL {}: {}\n";
constexpr std::string_view PACKAGE_LINE = "  {} {} ({}), {}\n";
constexpr std::chrono::seconds HUB_TIME_LIMIT{20};

std::string system_text(const std::error_code& error) {
  return files::os_error_text(static_cast<std::uint32_t>(error.value()));
}

// The publish scan without games: game data files, decompiled code, raw
// addresses and secrets.
std::vector<std::string> scan_problems(const content::Package& package) {
  std::vector<std::string> problems;
  for (const publish::PublishProblem& problem : publish_problems(package, publish::GameFileIndex{})) {
    problems.push_back(problem.text());
  }
  return problems;
}

// What a hub folder's file or folder refused or failed says: a link as every
// reader of the folder says it, a device or a pipe where a file goes with its
// path, anything else in the system's words.
std::string hub_file_error(const files::ConfinedError& error) {
  using Kind = files::ConfinedError::Kind;
  if (error.kind == Kind::link) return files::path_error(error.path, files::LINK_NOT_FOLLOWED);
  if (error.kind == Kind::not_file) return files::path_error(error.path, error.text);
  return error.text;
}

// The hub's index, index.toml's bytes as they stood (none without one), to
// put back when a later write fails, and whether the key given signed it as
// it stands.
struct HeldIndex {
  hub::HubIndex index;
  std::optional<std::string> text;
  bool verified = true;
};

// The hub's index: a new one when there is no index.toml; else the one that
// stands there, only when it is a plain file (no link followed) within the
// fetch cap, its signature beside it verifies with `key` (or `resign` says
// to sign it as it stands), and it reads as text and as an index (it is never
// replaced otherwise).
korvex::Result<HeldIndex, std::string> read_hub_index(const files::ConfinedFolder& folder,
                                                      const publish::SigningKey& key, bool resign) {
  const fs::path name(hub::INDEX_FILE);
  const std::string shown = files::path_text(folder.path() / name);
  auto there = folder.kind(name);
  if (!there) return korvex::Err{format(publish_words::PATH_ERROR, shown, there.error().text)};
  if (*there == files::EntryKind::none) {
    return HeldIndex{hub::HubIndex{.name = std::string(NEW_HUB_NAME), .sequence = 0, .locations = {}, .package = {}},
                     std::nullopt};
  }
  auto bytes = files::read_regular_file(folder, name, hub::INDEX_CAP);
  if (!bytes) {
    if (bytes.error().refusal == files::Refusal::too_big) {
      return korvex::Err{format(INDEX_OVER_CAP, http::too_large_text(shown, hub::INDEX_CAP))};
    }
    return korvex::Err{
        format(publish_words::PATH_ERROR, shown, files::regular_file_failure_text(bytes.error(), hub::INDEX_CAP))};
  }
  const fs::path signature_name(hub::INDEX_SIGNATURE_FILE);
  auto signature = files::read_regular_file(folder, signature_name, hub::SIGNATURE_CAP);
  bool verified = true;
  if (!signature && signature.error().refusal != files::Refusal::too_big) {
    if (!resign) {
      return korvex::Err{format(INDEX_UNSIGNED, shown,
                                format(publish_words::PATH_ERROR, files::path_text(folder.path() / signature_name),
                                       files::regular_file_failure_text(signature.error(), hub::SIGNATURE_CAP)))};
    }
    verified = false;
  } else {
    const std::string public_key = publish::public_key_text(key);
    if (!signature ||
        !publish::verify_signature(public_key, *bytes, korvex_records::text::trim_white_space(*signature))) {
      if (!resign) return korvex::Err{format(INDEX_NOT_BY_KEY, shown, publish::short_key_text(public_key))};
      verified = false;
    }
  }
  if (!korvex_base::utf8::is_valid(*bytes)) {
    return korvex::Err{format(publish_words::PATH_ERROR, shown, files::NOT_UTF8)};
  }
  auto index = hub::HubIndex::from_toml(*bytes);
  if (!index) return korvex::Err{format(publish_words::PATH_ERROR, shown, index.error().render())};
  return HeldIndex{std::move(*index), std::move(*bytes), verified};
}

// An index that verifies with `public_key`, from its text and signature.
std::optional<hub::HubIndex> verified_index(std::string_view text, std::string_view signature,
                                            std::string_view public_key) {
  if (!publish::verify_signature(public_key, text, korvex_records::text::trim_white_space(signature))) {
    return std::nullopt;
  }
  auto index = hub::HubIndex::from_toml(text);
  if (!index) return std::nullopt;
  return std::move(*index);
}

// The index served at `location` and its signature beside it, fetched as
// players fetch them (each within the fetch cap and the time limit), when it
// verifies with `public_key` and may be taken from there; else why not.
korvex::Result<hub::HubIndex, std::string> served_index(std::string_view location, std::string_view public_key) {
  const hub::GetFunction get = hub::web_get(HUB_TIME_LIMIT);
  auto text = get(location, hub::INDEX_CAP);
  if (!text) return korvex::Err{std::move(text).error()};
  if (text->size() > hub::INDEX_CAP) return korvex::Err{http::too_large_text(location, hub::INDEX_CAP)};
  const std::string signature_location = format(SIGNATURE_ADDRESS, location);
  auto signature = get(signature_location, hub::SIGNATURE_CAP);
  if (!signature) return korvex::Err{std::move(signature).error()};
  if (signature->size() > hub::SIGNATURE_CAP) return korvex::Err{hub::signature_too_large_text(signature_location)};
  if (!publish::verify_signature(public_key, *text, korvex_records::text::trim_white_space(*signature))) {
    return korvex::Err{std::string(NOT_BY_THIS_KEY)};
  }
  if (!korvex_base::utf8::is_valid(*text)) return korvex::Err{std::string(files::NOT_UTF8)};
  auto index = hub::HubIndex::from_toml(*text);
  if (!index) return korvex::Err{hub::index_reading_text(index.error().render())};
  if (!hub::index_is_for(*index, location)) return korvex::Err{hub::other_hub_text(*index)};
  return std::move(*index);
}

// The newest index that verifies with the key: the one `add` last signed
// into the hub folder, a copy this PC fetched from an address the index
// names or --url gives (the copy players hold), or the one served at each
// --url now; where it was found beside it. An address --url gives whose
// index can't be taken says so in `notes`; the index's own addresses are
// unverified text, so only this PC's copies from them are read.
struct LastVerified {
  hub::HubIndex index;
  std::string where;
};

std::optional<LastVerified> last_verified_index(const files::ConfinedFolder& folder, const publish::SigningKey& key,
                                                const std::vector<std::string>& locations,
                                                std::span<const std::string> urls, std::vector<std::string>& notes) {
  const std::string public_key = publish::public_key_text(key);
  std::optional<LastVerified> newest;
  const auto consider = [&newest](hub::HubIndex index, std::string where) {
    if (!newest || index.sequence > newest->index.sequence) newest = LastVerified{std::move(index), std::move(where)};
  };
  if (auto kept = folder.open(files::path_from_utf8(LAST_SIGNED_FOLDER))) {
    auto text = files::read_regular_file(*kept, fs::path(hub::INDEX_FILE), hub::INDEX_CAP);
    auto signature = files::read_regular_file(*kept, fs::path(hub::INDEX_SIGNATURE_FILE), hub::SIGNATURE_CAP);
    if (text && signature && korvex_base::utf8::is_valid(*text)) {
      if (auto index = verified_index(*text, *signature, public_key)) {
        consider(std::move(*index), files::path_text(kept->path() / hub::INDEX_FILE));
      }
    }
  }
  // Each address's copy once, however often it is named.
  std::vector<std::string_view> addresses(locations.begin(), locations.end());
  addresses.insert(addresses.end(), urls.begin(), urls.end());
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
  for (const std::string_view location : addresses) {
    const fs::path cache = hub::cache_dir(location);
    if (cache.empty()) continue;
    std::optional<hub::HubIndex> fetched;
    const auto passes = [&](const publish::SignedPair& pair) {
      fetched = verified_index(pair.text, pair.signature, public_key);
      return fetched.has_value();
    };
    if (publish::read_signed_pair(cache, hub::INDEX_FILE, hub::INDEX_CAP, passes) && fetched) {
      consider(std::move(*fetched), format(FETCHED_FROM, location));
    }
  }
  for (const std::string& url : urls) {
    auto served = served_index(url, public_key);
    if (!served) {
      notes.push_back(format(SERVED_INDEX_NOT_TAKEN, url, served.error()));
      continue;
    }
    consider(std::move(*served), format(FETCHED_FROM, url));
  }
  return newest;
}

std::string unchecked_entry_line(const hub::HubPackage& entry) {
  const auto shown = [](std::string_view text) { return publish::unverified_name_text(text); };
  return format(UNCHECKED_ENTRY, shown(entry.id), shown(entry.version), shown(entry.file), shown(entry.author),
                shown(publish::short_key_text(entry.key)));
}

// Takes the index that stands unverified as it is: its sequence goes on from
// the newest verified copy's (so no player keeps an older one), and the notes
// list what that copy didn't hold. A sequence above that copy's is no
// player's, and signed it would wedge the hub above every sequence it has
// (up to the largest there is), so it is refused and nothing is written.
// With no verified copy at all (the hub moved to a new key) the sequence is
// taken as it stands, as the entries are, unchecked.
korvex::Result<std::vector<std::string>, std::string> take_as_it_stands(hub::HubIndex& index,
                                                                        const files::ConfinedFolder& folder,
                                                                        const publish::SigningKey& key,
                                                                        std::span<const std::string> urls) {
  std::vector<std::string> notes;
  const std::optional<LastVerified> last = last_verified_index(folder, key, index.locations, urls, notes);
  if (last) {
    if (index.sequence > last->index.sequence) {
      return korvex::Err{format(SEQUENCE_NOT_VERIFIED, files::path_text(folder.path() / hub::INDEX_FILE),
                                index.sequence, last->where, last->index.sequence, last->index.sequence)};
    }
    index.sequence = last->index.sequence;
  }
  notes.push_back(format(RESIGNING, files::path_text(folder.path() / hub::INDEX_FILE), index.sequence));
  // The last index's entries by id and version, so that each entry is
  // looked for once, not in the whole of it.
  std::multimap<std::pair<std::string_view, std::string_view>, const hub::HubPackage*> last_entries;
  if (last) {
    for (const hub::HubPackage& entry : last->index.package) {
      last_entries.emplace(std::pair<std::string_view, std::string_view>{entry.id, entry.version}, &entry);
    }
  }
  std::vector<const hub::HubPackage*> unheld;
  for (const hub::HubPackage& entry : index.package) {
    const auto [first, end] = last_entries.equal_range({entry.id, entry.version});
    const bool held = std::any_of(first, end, [&](const auto& listed) { return *listed.second == entry; });
    if (!held) unheld.push_back(&entry);
  }
  if (!last) {
    notes.push_back(
        format(NO_LAST_VERIFIED, files::path_text(folder.path() / files::path_from_utf8(LAST_SIGNED_FOLDER))));
  } else if (unheld.empty()) {
    notes.push_back(format(ALL_IN_LAST_VERIFIED, last->where, last->index.sequence));
  } else {
    notes.push_back(format(NOT_IN_LAST_VERIFIED, last->where, last->index.sequence));
  }
  for (const hub::HubPackage* entry : unheld) notes.push_back(unchecked_entry_line(*entry));
  return notes;
}

// The index just signed, kept where a later `add --resign-index` finds it. A
// copy that can't be written leaves an older one there, which is only ever
// more cautious, so it is no failure; nor is it written through a link.
void keep_signed_index(const files::ConfinedFolder& folder, std::string_view text, std::string_view signature) {
  const fs::path name = files::path_from_utf8(LAST_SIGNED_FOLDER);
  if (auto made = folder.make_folder(name); !made && made.error().kind != files::ConfinedError::Kind::exists) return;
  auto kept = folder.open(name);
  if (!kept) return;
  if (!kept->write_whole(fs::path(hub::INDEX_FILE), text, files::Flush::yes)) return;
  (void)kept->write_whole(fs::path(hub::INDEX_SIGNATURE_FILE), signature, files::Flush::yes);
}

// The package's entry as the index will hold it.
hub::HubPackage new_entry(const content::Package& package, std::string_view bytes, std::string file,
                          std::string_view today) {
  const content::PackageInfo& info = package.toml.package;
  hub::HubPackage entry{.id = info.id,
                        .name = info.name,
                        .version = info.version,
                        .author = info.author.empty() ? package.signature->name : info.author,
                        .key = package.signature->key,
                        .file = std::move(file),
                        .sha256 = korvex_content::sha256_hex(bytes),
                        .size = bytes.size(),
                        .summary = content::item_counts(package),
                        .description = info.description,
                        .added = std::string(today),
                        .routers = {},
                        .games = {},
                        .steam_apps = {}};
  for (const auto& manifest : content::package_routers(package)) {
    const auto& router = manifest.router;
    entry.routers.push_back(router.id);
    if (router.game_exe && !router.game_exe->empty()) {
      std::string exe = korvex_records::text::to_lower(*router.game_exe);
      if (entry.games.empty() || entry.games.back() != exe) entry.games.push_back(std::move(exe));
    }
    std::optional<std::uint32_t> app;
    if (router.detect && router.detect->steam_app) {
      app = router.detect->steam_app;
    } else if (router.launch && router.launch->steam_app) {
      app = router.launch->steam_app;
    }
    if (app && (entry.steam_apps.empty() || entry.steam_apps.back() != *app)) entry.steam_apps.push_back(*app);
  }
  return entry;
}

// The package file named (a link to it is the maintainer's own choice and is
// followed), read only when it is a plain file no bigger than a package file
// can be: a device or a huge file is refused before it is read.
korvex::Result<std::string, std::string> read_package_file(const fs::path& path) {
  std::error_code error;
  const fs::path resolved = fs::canonical(path, error);
  auto bytes = files::read_regular_file(error ? path : resolved, content::PACKAGE_FILE_CAP);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().refusal) {
    case files::Refusal::too_big: return korvex::Err{std::string(content::PACKAGE_FILE_TOO_BIG)};
    case files::Refusal::link:
    case files::Refusal::not_plain: return korvex::Err{std::string(NOT_A_PLAIN_PACKAGE)};
    case files::Refusal::failed: break;
  }
  return korvex::Err{std::move(bytes.error().text)};
}

// index.toml, then its signature, each written whole through the opened hub
// folder, none through a link; when the signature can't be written the old
// index goes back from the bytes that were checked.
korvex::Result<void, std::string> write_index_files(const files::ConfinedFolder& folder, const HeldIndex& held,
                                                    std::string_view index_text, std::string_view signature) {
  const fs::path index_name(hub::INDEX_FILE);
  if (auto written = folder.write_whole(index_name, index_text, files::Flush::yes); !written) {
    return korvex::Err{hub_file_error(written.error())};
  }
  if (auto written = folder.write_whole(fs::path(hub::INDEX_SIGNATURE_FILE), signature, files::Flush::yes); !written) {
    if (held.text) {
      (void)folder.write_whole(index_name, *held.text, files::Flush::yes);
    } else {
      (void)folder.remove_file(index_name);
    }
    return korvex::Err{hub_file_error(written.error())};
  }
  return {};
}

// The hub's packages/ folder, made when missing; a link there is refused,
// never written through.
korvex::Result<files::ConfinedFolder, std::string> open_packages(const files::ConfinedFolder& folder) {
  const fs::path name(hub::PACKAGES_FOLDER);
  if (auto made = folder.make_folder(name); !made && made.error().kind != files::ConfinedError::Kind::exists) {
    return korvex::Err{hub_file_error(made.error())};
  }
  auto opened = folder.open(name);
  if (!opened) return korvex::Err{hub_file_error(opened.error())};
  return std::move(*opened);
}

// The package file, then index.toml, then its signature, each written whole
// through the opened hub folder, none through a link; a write that fails
// takes back the ones before it. A file already at the package's name (one
// the index doesn't list) is moved aside unread and put back when the add
// fails; the old index goes back from the bytes that were checked.
korvex::Result<void, std::string> write_hub_files(const files::ConfinedFolder& folder, const fs::path& stored,
                                                  std::string_view package_bytes, const HeldIndex& held,
                                                  std::string_view index_text, std::string_view signature) {
  auto packages = open_packages(folder);
  if (!packages) return korvex::Err{std::move(packages).error()};
  auto there = packages->kind(stored);
  if (!there) return korvex::Err{hub_file_error(there.error())};
  if (*there == files::EntryKind::link)
    return korvex::Err{hub_file_error({files::ConfinedError::Kind::link, packages->path() / stored, {}})};
  std::optional<fs::path> aside;
  if (*there == files::EntryKind::file) {
    packages->remove_stale_temporaries(stored);
    const fs::path name = files::temporary_name(stored);
    if (auto moved = packages->move_new(stored, name); !moved) return korvex::Err{hub_file_error(moved.error())};
    aside = name;
  }
  const auto put_back_package = [&] {
    if (aside) (void)packages->move_new(*aside, stored);
  };
  if (auto written = packages->write_whole(stored, package_bytes, files::Flush::yes); !written) {
    put_back_package();
    return korvex::Err{hub_file_error(written.error())};
  }
  if (auto written = write_index_files(folder, held, index_text, signature); !written) {
    (void)packages->remove_file(stored);
    put_back_package();
    return written;
  }
  if (aside) (void)packages->remove_file(*aside);
  return {};
}

// The index's text with its sequence one higher and the addresses given (the
// ones it holds when none are), unless its sequence is at its end (the
// largest a TOML integer holds, the largest every reader reads) or the text
// is past the cap players' fetches stop at: an index past it would reach
// nobody.
korvex::Result<std::string, std::string> next_index_text(const files::ConfinedFolder& folder, hub::HubIndex& index,
                                                         std::span<const std::string> locations) {
  if (index.sequence >= LARGEST_SEQUENCE) {
    return korvex::Err{format(SEQUENCE_AT_END, index.sequence)};
  }
  index.sequence += 1;
  if (!locations.empty()) index.locations.assign(locations.begin(), locations.end());
  std::string text = hub_index_text(index);
  if (text.size() > hub::INDEX_CAP) {
    const std::string shown = files::path_text(folder.path() / hub::INDEX_FILE);
    return korvex::Err{format(INDEX_OVER_CAP, http::too_large_text(shown, hub::INDEX_CAP))};
  }
  return text;
}

// Signs the index as it stands, the package already in it: the index alone
// is written, its sequence one higher.
korvex::Result<HubAddition, std::string> resign_as_it_stands(const files::ConfinedFolder& folder, HeldIndex& held,
                                                             const publish::SigningKey& key,
                                                             std::span<const std::string> locations,
                                                             hub::HubPackage entry, std::vector<std::string> notes) {
  auto text = next_index_text(folder, held.index, locations);
  if (!text) return korvex::Err{std::move(text).error()};
  const std::string signature = publish::sign_bytes(key, *text);
  auto written = write_index_files(folder, held, *text, signature);
  if (!written) return korvex::Err{std::move(written).error()};
  keep_signed_index(folder, *text, signature);
  return HubAddition{std::move(entry), !held.index.locations.empty(), std::move(notes)};
}

CommandResult run_add(Words args, std::ostream& out) {
  auto folder_word = publish_words::word_at(args, 1);
  if (!folder_word) return failure(std::string(EXPECTED_HUB_FOLDER));
  auto package_word = publish_words::word_at(args, 2);
  if (!package_word) return failure(std::string(EXPECTED_PACKAGE));
  auto key_file = publish_words::option_value(args, "--key", publish_words::KEY_NEEDS_FILE);
  if (!key_file) return failure(std::move(key_file).error());
  if (!*key_file) return failure(std::string(HUB_ADD_NEEDS_KEY));
  // Every --url: a hub that moved is published at its old and its new address.
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] != "--url") continue;
    if (i + 1 == args.size()) return failure(std::string(URL_NEEDS_ADDRESS));
    urls.emplace_back(korvex_records::text::trim_white_space(args[++i]));
  }
  bool resign = false;
  for (const std::string& word : args) resign = resign || word == RESIGN_INDEX;
  auto key = publish::read_key_file(files::path_from_utf8(**key_file));
  if (!key) return failure(std::move(key).error());
  if (!publish::is_official_key(publish::public_key_text(*key), official_key())) out << HUB_KEY_NOT_OFFICIAL << "\n";

  const fs::path folder = files::path_from_utf8(*folder_word);
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure(system_text(error));
  auto added =
      add_package_to_hub(folder, files::path_from_utf8(*package_word), *key, publish::today_date_text(), urls, resign);
  if (!added) return failure(std::move(added).error());
  for (const std::string& note : added->notes) out << note << "\n";
  const hub::HubPackage& entry = added->entry;
  out << format(ADDED_LINE, entry.name, entry.version, entry.file, entry.author, *folder_word);
  if (!added->located) out << INDEX_NAMES_NO_ADDRESS << "\n";
  return korvex::ok();
}

CommandResult run_list(Words args, std::ostream& out) {
  auto location = publish_words::word_at(args, 1);
  if (!location) return failure(std::string(publish_words::EXPECTED_HUB_INDEX_URL));
  const fs::path cache = hub::cache_dir(*location);
  const hub::GetFunction get = hub::web_get(HUB_TIME_LIMIT);
  auto fetched = hub::fetch_index({*location, cache}, official_signers(), get);
  if (!fetched) return failure(std::move(fetched).error());
  if (fetched->notice) out << format(NOTE_LINE, *fetched->notice);
  out << format(HEADING_LINE, fetched->index.name, fetched->index.sequence, hub::newest_per_id(fetched->index).size());

  const auto feed = publish::read_feed(publish::feed_dir(), official_feed_keys());
  for (const content::CandidatePackage& listed : hub::hub_packages(*location, cache, official_signers(), get)) {
    if (!listed.package) {
      out << format(FAIL_LINE, listed.path, listed.package.error());
      continue;
    }
    const content::Package& package = *listed.package;
    const content::PackageInfo& info = package.toml.package;
    out << format(PACKAGE_LINE, info.name, info.version, info.id,
                  publish::trust_text(content::package_trust(package, feed, official_key())));
  }
  return korvex::ok();
}

}  // namespace

std::string hub_index_text(const hub::HubIndex& index) { return index.to_toml(); }

korvex::Result<HubAddition, std::string> add_package_to_hub(const fs::path& hub_folder, const fs::path& package_file,
                                                            const publish::SigningKey& key, std::string_view today,
                                                            std::span<const std::string> locations, bool resign_index) {
  const std::string shown = files::path_text(package_file);
  auto bytes = read_package_file(package_file);
  if (!bytes) return korvex::Err{format(publish_words::PATH_ERROR, shown, bytes.error())};
  // Parsed from the very bytes that are stored and hashed.
  auto package = content::read_package_bytes(*bytes, shown);
  if (!package) return korvex::Err{std::move(package).error()};
  if (!package->signature) return korvex::Err{std::string(PACKAGE_NOT_SIGNED)};
  if (auto problems = scan_problems(*package); !problems.empty()) return korvex::Err{content::problems_text(problems)};
  if (auto problems = conformance_problems(*package); !problems.empty())
    return korvex::Err{content::problems_text(problems)};

  // The hub folder is opened once; everything in it is read and written
  // through it, following no link.
  auto folder = files::ConfinedFolder::open_root(hub_folder);
  if (!folder) {
    return korvex::Err{format(publish_words::PATH_ERROR, files::path_text(hub_folder), folder.error().text)};
  }
  auto held = read_hub_index(*folder, key, resign_index);
  if (!held) return korvex::Err{std::move(held).error()};
  hub::HubIndex& index = held->index;
  std::vector<std::string> notes;
  if (!held->verified) {
    auto taken = take_as_it_stands(index, *folder, key, locations);
    if (!taken) return korvex::Err{std::move(taken).error()};
    notes = std::move(*taken);
  }

  const content::PackageInfo& info = package->toml.package;
  const std::string sha256 = korvex_content::sha256_hex(*bytes);
  std::optional<hub::HubPackage> listed_already;
  for (const hub::HubPackage& listed : index.package) {
    if (listed.id != info.id || listed.version != info.version) continue;
    if (listed.sha256 != sha256) return korvex::Err{format(DIFFERENT_CONTENTS, info.id, info.version)};
    listed_already = listed;
    break;
  }
  if (listed_already) {
    // Nothing to write, unless the index is to be signed as it stands.
    if (held->verified) return HubAddition{*listed_already, !index.locations.empty(), {}};
    return resign_as_it_stands(*folder, *held, key, locations, *listed_already, std::move(notes));
  }
  for (const hub::HubPackage& listed : index.package) {
    if (listed.id != info.id || listed.key == package->signature->key) continue;
    return korvex::Err{format(ANOTHER_AUTHOR, info.id, listed.author, publish::short_key_text(listed.key))};
  }

  // The version is any text: its name is joined through the checked join, and
  // a name another entry uses (id "a-b" version "1" and id "a" version "b-1",
  // or letters that differ only in case) is refused rather than overwritten.
  const fs::path packages_folder = hub_folder / hub::PACKAGES_FOLDER;
  const std::string stored_name = format(STORED_NAME, info.id, info.version);
  auto stored = files::join_name(packages_folder, stored_name);
  if (!stored) return korvex::Err{format(FILE_NAME_REFUSED, info.id, info.version, stored.error())};
  const std::string file = format(STORED_FILE, stored_name);
  const std::string folded = korvex_records::text::to_lower(file);
  for (const hub::HubPackage& listed : index.package) {
    if (korvex_records::text::to_lower(listed.file) != folded) continue;
    return korvex::Err{format(FILE_NAME_TAKEN, info.id, info.version, file, listed.id, listed.version)};
  }

  hub::HubPackage entry = new_entry(*package, *bytes, file, today);
  index.package.push_back(entry);
  auto text = next_index_text(*folder, index, locations);
  if (!text) return korvex::Err{std::move(text).error()};
  const std::string signature = publish::sign_bytes(key, *text);
  auto written = write_hub_files(*folder, files::path_from_utf8(stored_name), *bytes, *held, *text, signature);
  if (!written) return korvex::Err{std::move(written).error()};
  keep_signed_index(*folder, *text, signature);
  return HubAddition{std::move(entry), !index.locations.empty(), std::move(notes)};
}

CommandResult run_hub_command(Words args, std::ostream& out) {
  if (!args.empty()) {
    if (args[0] == "add") return run_add(args, out);
    if (args[0] == "list") return run_list(args, out);
  }
  return failure(publish_words::with_usage(EXPECTED_HUB_COMMAND));
}

}  // namespace korvex_cli
