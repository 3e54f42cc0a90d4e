// Fetching a hub's signed index: the index and its signature come through a
// GetFunction (the web, a local file, a test's server), are checked against
// the official signers and the hub's own address, and the kept copy in the
// hub's cache is compared and replaced under its lock. The hub's feed is
// fetched the same way and kept by the feed store.
#include "korvex/content/hub/fetch.hpp"

#include "korvex/base/parallel.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/content/digest.hpp"
#include "korvex/content/hub/index_record.hpp"
#include "korvex/content/publish/signed_pair.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/platform/network/http.hpp"
#include "korvex/base/text.hpp"

#include <cctype>
#include <optional>
#include <system_error>

namespace korvex_content::hub {

using korvex_records::format;
namespace files = korvex_platform::files;
namespace http = korvex_platform::http;

namespace {

constexpr std::string_view INDEX_READING = "the hub's index: {}";
constexpr std::string_view SHOWING_CACHED = "couldn't reach the hub ({}); showing what it had last time";
constexpr std::string_view UNREACHABLE = "couldn't reach the hub: {}";
constexpr std::string_view REFUSED = "the hub's index was refused: {}";
constexpr std::string_view REFUSED_CACHED = "the hub's index was refused ({}); showing what it had last time";
constexpr std::string_view SIGNATURE_ADDRESS = "{}.sig";
constexpr std::string_view SIGNATURE_TOO_LARGE = "{}: more than 4 KiB, too much for a signature";
constexpr std::string_view FEED_KEY_IN_INDEX = "`{}` is a key of the feed, which no index holds";
constexpr std::string_view OTHER_HUB = "the index was made for another hub: {}";
constexpr std::string_view FEED_NAME = "feed.toml";
constexpr std::size_t CACHE_NAME_DIGITS = 16;
// An index of at least this many bytes is read while its signature is checked.
constexpr std::size_t SIDE_BY_SIDE_BYTES = 512 << 10;

struct Fetched {
  std::string index_text;
  std::string signature_text;
  HubIndex index;
};

// Why a fetch gave no index: the hub wasn't reached (or sent no pair), or it
// sent a pair that failed the check.
struct FetchFailure {
  bool refused = false;
  std::string text;
};

// A body as text, ill-formed UTF-8 replaced. The body is taken, so that a large
// download is never held twice: as it came and as text.
std::string body_text(std::string body) {
  if (korvex_base::utf8::is_valid(body)) return body;
  return korvex_base::utf8::lossy(body);
}

// A body as text, ill-formed UTF-8 replaced, or the error of its GET; a GET
// function that gives more than the cap is refused all the same.
korvex::Result<std::string, std::string> get_text(const GetFunction& get, std::string_view location,
                                                  std::uint64_t cap) {
  auto body = get(location, cap);
  if (!body) return korvex::Err{std::move(body).error()};
  if (body->size() > cap) return korvex::Err{http::too_large_text(location, cap)};
  return body_text(std::move(*body));
}

// The text at `location` (at most `cap` bytes) and its signature beside it.
korvex::Result<publish::SignedPair, std::string> get_pair(const GetFunction& get, std::string_view location,
                                                          std::uint64_t cap) {
  auto text = get_text(get, location, cap);
  if (!text) return korvex::Err{std::move(text).error()};
  const std::string signature_location = format(SIGNATURE_ADDRESS, location);
  auto signature = get_text(get, signature_location, SIGNATURE_CAP);
  if (!signature) {
    // However the GET words it, a signature over its cap is named as one.
    if (signature.error() == http::too_large_text(signature_location, SIGNATURE_CAP)) {
      return korvex::Err{signature_too_large_text(signature_location)};
    }
    return korvex::Err{std::move(signature).error()};
  }
  return publish::SignedPair{std::move(*text), std::move(*signature)};
}

// The check of a kept pair: the index's own, and with a location that the
// index is for it; the index it read left in `index`.
publish::PairCheck passing_index(std::span<const publish::OfficialSigner> signers, std::optional<HubIndex>& index,
                                 std::string_view location = {}) {
  return [signers, &index, location](const publish::SignedPair& pair) {
    auto checked = check_index(pair.text, pair.signature, signers);
    if (!checked) return false;
    if (!location.empty() && !index_is_for(*checked, location)) return false;
    index = std::move(*checked);
    return true;
  };
}

korvex::Result<Fetched, FetchFailure> fetch_checked(std::string_view location,
                                                    std::span<const publish::OfficialSigner> signers,
                                                    const GetFunction& get) {
  auto pair = get_pair(get, location, INDEX_CAP);
  if (!pair) return korvex::Err{FetchFailure{false, std::move(pair).error()}};
  auto index = check_index(pair->text, pair->signature, signers);
  if (!index) return korvex::Err{FetchFailure{true, std::move(index).error()}};
  if (!index_is_for(*index, location)) return korvex::Err{FetchFailure{true, other_hub_text(*index)}};
  return Fetched{std::move(pair->text), std::move(pair->signature), std::move(*index)};
}

}  // namespace

std::string index_reading_text(std::string_view reader_error) { return format(INDEX_READING, reader_error); }
std::string showing_cached_text(std::string_view error) { return format(SHOWING_CACHED, error); }
std::string unreachable_text(std::string_view error) { return format(UNREACHABLE, error); }
std::string refused_text(std::string_view error) { return format(REFUSED, error); }
std::string refused_cached_text(std::string_view error) { return format(REFUSED_CACHED, error); }
std::string signature_too_large_text(std::string_view location) { return format(SIGNATURE_TOO_LARGE, location); }
std::string feed_key_in_index_text(std::string_view key) { return format(FEED_KEY_IN_INDEX, key); }
std::string other_hub_text(const HubIndex& index) {
  std::string listed;
  for (const std::string& location : index.locations) listed += (listed.empty() ? "" : ", ") + location;
  return format(OTHER_HUB, listed);
}

GetFunction web_get(std::chrono::nanoseconds time_limit) {
  return [time_limit](std::string_view location, std::uint64_t cap) -> korvex::Result<std::string, std::string> {
    auto body = http::get_capped(location, time_limit, cap);
    if (!body && cap == SIGNATURE_CAP && body.error() == http::too_large_text(location, cap)) {
      return korvex::Err{signature_too_large_text(location)};
    }
    return body;
  };
}

std::filesystem::path cache_dir(std::string_view location) {
  auto data = files::user_data_folder();
  if (!data) return {};
  const std::string name = sha256_hex(korvex_records::text::trim_white_space(location)).substr(0, CACHE_NAME_DIGITS);
  auto folder = files::join_name(*data / "cache" / "hubs", name);
  return folder ? std::move(*folder) : std::filesystem::path();
}

namespace {

// Reads an index's text as HubIndex::from_toml does, with a look at the top
// keys between parsing and reading, so the text is parsed once.
korvex::Result<HubIndex, std::string> read_index(std::string_view index_text) {
  namespace record = korvex_records::record;
  namespace toml = korvex_records::toml;
  auto tree = toml::parse(std::string(index_text));
  if (!tree) {
    return korvex::Err{index_reading_text(record::from_parse_error(tree.error(), std::string(index_text)).render())};
  }
  for (std::string_view key : FEED_ONLY_KEYS) {
    if (tree->root().find(key) != nullptr) return korvex::Err{index_reading_text(feed_key_in_index_text(key))};
  }
  // The tree is this read's own: its texts are moved into the index.
  toml::Value root(std::move(tree->root()), toml::Span{0, 0});
  auto index = record::read_owned<HubIndex>(root, {record::KeyOrder::document});
  if (!index) {
    record::Error error = std::move(index).error();
    error.source = std::string(index_text);
    return korvex::Err{index_reading_text(error.render())};
  }
  return std::move(*index);
}

}  // namespace

korvex::Result<HubIndex, std::string> check_index(std::string_view index_text, std::string_view signature_text,
                                                  std::span<const publish::OfficialSigner> signers) {
  bool is_signed = false;
  // The signature's digest and the reading each go over the whole text: a
  // large index has its signature checked on a thread of its own while this
  // one reads it (and keeps what the reading allocates), and what it reads as
  // counts only once the signature holds. A small one, or one for which no
  // thread can be had, is read only after its signature held.
  korvex_base::Aside checking(
      [&] {
        is_signed = publish::signed_by_any(signers, index_text, korvex_records::text::trim_white_space(signature_text));
      },
      index_text.size() >= SIDE_BY_SIDE_BYTES);
  std::optional<korvex::Result<HubIndex, std::string>> read;
  if (checking.beside()) {
    read.emplace(read_index(index_text));
    checking.finish();
  } else {
    checking.finish();
    if (is_signed) read.emplace(read_index(index_text));
  }
  if (!is_signed) return korvex::Err{std::string(INDEX_NOT_SIGNED)};
  return std::move(*read);
}

namespace {

// An address as its hub is told by: white space at its ends dropped, the
// scheme and the server in lower case.
std::string address_key(std::string_view location) {
  std::string key(korvex_records::text::trim_white_space(location));
  const std::size_t scheme_end = key.find("://");
  const std::size_t server_end = scheme_end == std::string::npos ? std::string::npos : key.find('/', scheme_end + 3);
  const std::size_t end = server_end == std::string::npos ? key.size() : server_end;
  for (std::size_t i = 0; i < end; ++i) key[i] = korvex_base::text::ascii_lower(key[i]);
  return key;
}

}  // namespace

bool index_is_for(const HubIndex& index, std::string_view location) {
  if (index.locations.empty()) return true;
  const std::string_view trimmed = korvex_records::text::trim_white_space(location);
  if (http::local_file_of(trimmed).has_value()) return true;
  const std::string key = address_key(trimmed);
  for (const std::string& named : index.locations) {
    if (address_key(named) == key) return true;
  }
  return false;
}

std::optional<HubIndex> read_cached_index(const std::filesystem::path& folder,
                                          std::span<const publish::OfficialSigner> signers, std::string_view location) {
  std::optional<HubIndex> index;
  if (!publish::read_signed_pair(folder, INDEX_FILE, INDEX_CAP, passing_index(signers, index, location)))
    return std::nullopt;
  return index;
}

korvex::Result<FetchedIndex, std::string> fetch_index(const HubSource& source,
                                                      std::span<const publish::OfficialSigner> signers,
                                                      const GetFunction& get) {
  auto fetched = fetch_checked(source.location, signers, get);
  if (!fetched) {
    const FetchFailure& failure = fetched.error();
    if (auto kept = read_cached_index(source.cache, signers, source.location)) {
      return FetchedIndex{std::move(*kept),
                          failure.refused ? refused_cached_text(failure.text) : showing_cached_text(failure.text)};
    }
    return korvex::Err{failure.refused ? refused_text(failure.text) : unreachable_text(failure.text)};
  }
  if (source.cache.empty()) return FetchedIndex{std::move(fetched->index), std::nullopt};
  // The kept copy is compared and replaced under the folder's lock, so two
  // fetches can't put an older index back over a newer one.
  std::optional<HubIndex> held_index;
  std::optional<HubIndex> kept_instead;
  bool unnamed = false;  // the kept copy stays because the fetched index names no hub
  // The kept copy stays when it is newer, or when it names this hub and the
  // fetched index names none (an old index of any hub signed with the key).
  const auto keeps = [&](HubIndex& held) {
    if (!held.locations.empty() && fetched->index.locations.empty()) {
      unnamed = true;
    } else if (!publish::held_sequence_stays(held.sequence, fetched->index.sequence,
                                             publish::SameSequence::new_replaces)) {
      return false;
    }
    kept_instead = std::move(held);
    return true;
  };
  auto kept = publish::replace_signed_pair(
      source.cache, INDEX_FILE, {fetched->index_text, fetched->signature_text}, INDEX_CAP,
      passing_index(signers, held_index, source.location),
      [&](const std::optional<publish::SignedPair>& held) { return held && held_index && keeps(*held_index); });
  // A copy that can't be written is no failure; one that can't be locked is
  // still compared with.
  if (!kept && !kept_instead) {
    if (auto held = read_cached_index(source.cache, signers, source.location)) keeps(*held);
  }
  if (kept_instead) {
    std::string notice = unnamed ? refused_cached_text(INDEX_NAMES_NO_HUB) : std::string(OLDER_INDEX_KEPT);
    return FetchedIndex{std::move(*kept_instead), std::move(notice)};
  }
  return FetchedIndex{std::move(fetched->index), std::nullopt};
}

std::string resolve_location(std::string_view location, std::string_view name) {
  if (name.find("://") != std::string_view::npos) return std::string(name);
  const auto is_separator = [](char c) { return c == '/' || c == '\\'; };
  const bool drive_root =
      name.size() >= 3 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' && is_separator(name[2]);
  const bool network_or_device = name.size() >= 2 && is_separator(name[0]) && is_separator(name[1]);
  // A rooted path is absolute where "/" is the system's separator (Linux); on
  // Windows it still needs its drive.
  const bool rooted = std::filesystem::path::preferred_separator == '/' && name.starts_with('/');
  if (drive_root || network_or_device || rooted) return std::string(name);
  const std::size_t last = location.find_last_of("/\\");
  if (last == std::string_view::npos) return std::string(name);
  return format("{}/{}", location.substr(0, last), name);
}

korvex::Result<publish::StoredFeed, std::string> fetch_feed(const GetFunction& get, std::string_view hub_location,
                                                            const std::filesystem::path& feed_folder,
                                                            std::span<const std::string_view> feed_keys) {
  auto pair = get_pair(get, resolve_location(hub_location, FEED_NAME), publish::FEED_CAP);
  if (!pair) return korvex::Err{std::move(pair).error()};
  return publish::store_feed(feed_folder, pair->text, pair->signature, feed_keys);
}

}  // namespace korvex_content::hub
