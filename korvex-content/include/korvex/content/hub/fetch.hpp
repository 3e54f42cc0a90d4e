// Fetching a hub's index. A hub's location is the address of its `index.toml`
// (http, https, file, or a plain path); its signature lies beside it as
// `index.toml.sig`. Only an index signed by one of the official signers is
// taken. The last good index of each hub is kept in its cache folder, which
// stands in when the hub can't be reached and wins when the hub sends an older
// index than it.
//
//   auto fetched = hub::fetch_index({location, hub::cache_dir(location)});
//   if (!fetched) return Err(fetched.error());        // "couldn't reach the hub: ..."
//   if (fetched->notice) show(*fetched->notice);
//
// A hub that answered with an index that fails the check is told apart from
// one that wasn't reached: "the hub's index was refused: ...".
//
// The feed beside a hub's index is fetched the same way and kept in the feed
// folder (publish::store_feed). Both kept pairs are written and read under
// their folder's lock, the pair a write replaces kept beside the folder until
// the next (publish/signed_pair.hpp), so a fetch that dies half-way leaves the
// old copy in use. A fetch blocks its thread for up to the time limit of each
// of its two requests, which bounds the whole request, and each answer is
// capped by what it is: an index at INDEX_CAP, a feed at publish::FEED_CAP, a
// signature at 4 KiB. An index must not hold the feed's own keys: the maker
// signs both with one key, so a hijacked hub could serve the feed as its index.
//
// Nor may a hub serve another hub's index (which the same key signed): an
// index that names the addresses it is published at (`locations`) is taken
// only from one of them, checked before anything is kept. An index that names none (one
// made before indexes named their hub) is taken as before, but never in place
// of a kept index that names this hub. Indexes read from this PC (a file
// address or a path) are the user's own choice and aren't held to their name.
#pragma once

#include "korvex/content/hub/index.hpp"
#include "korvex/content/publish/feed_store.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/result.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <array>
#include <span>
#include <string>
#include <string_view>

namespace korvex_content::hub {

// The time limit of each request of a fetch, for the whole request.
inline constexpr std::chrono::seconds FETCH_TIME_LIMIT{15};

// The largest signature body taken: a signature is 128 hex digits.
inline constexpr std::uint64_t SIGNATURE_CAP = 4096;
// The largest index taken, fetched or kept (32 MiB): tens of thousands of
// package versions.
inline constexpr std::uint64_t INDEX_CAP = std::uint64_t{32} << 20;

// A GET: the location and the largest body wanted in, the body or the error
// text out. A body over the cap may be refused or given; the caller checks.
using GetFunction =
    std::function<korvex::Result<std::string, std::string>(std::string_view location, std::uint64_t cap)>;
// http::get_capped with `time_limit` for each whole request.
GetFunction web_get(std::chrono::nanoseconds time_limit = FETCH_TIME_LIMIT);

// The files of a hub and of its cache folder.
inline constexpr std::string_view INDEX_FILE = "index.toml";
inline constexpr std::string_view INDEX_SIGNATURE_FILE = "index.toml.sig";

// Texts for the user.
inline constexpr std::string_view INDEX_NOT_SIGNED = "the hub's index isn't signed by Korvex";
inline constexpr std::string_view OLDER_INDEX_KEPT = "the hub sent an older index than this PC has; kept the newer one";
std::string index_reading_text(std::string_view reader_error);  // "the hub's index: {}"
std::string showing_cached_text(
    std::string_view error);                           // "couldn't reach the hub ({}); showing what it had last time"
std::string unreachable_text(std::string_view error);  // "couldn't reach the hub: {}"
// The hub answered, but its index didn't pass the check.
std::string refused_text(std::string_view error);  // "the hub's index was refused: {}"
std::string refused_cached_text(
    std::string_view error);  // "the hub's index was refused ({}); showing what it had last time"
std::string signature_too_large_text(std::string_view location);  // "{}: more than 4 KiB, too much for a signature"
std::string feed_key_in_index_text(std::string_view key);         // "`{}` is a key of the feed, which no index holds"
std::string other_hub_text(const HubIndex& index);  // "the index was made for another hub: {}" (its locations)
inline constexpr std::string_view INDEX_NAMES_NO_HUB =
    "the index names no hub, though the one this PC has names this hub";

// The feed's keys; an index that holds one at its top is refused.
inline constexpr std::array<std::string_view, 3> FEED_ONLY_KEYS = {"issued", "verified", "block"};

// Where one hub is fetched from and where its copy is kept.
struct HubSource {
  std::string location;
  std::filesystem::path cache;  // empty: no copy is read or kept
};

// The hub's cache folder: "cache/hubs/<first 16 digits of the SHA-256 of the
// location without white space at its ends>" in the user data folder. Empty
// when there is no user data folder. It creates nothing.
std::filesystem::path cache_dir(std::string_view location);

// The index of `index_text` when `signature_text` (white space at its ends
// ignored) is a signature of it by one of `signers` and it holds none of the
// feed's own keys at its top ("the hub's index: {}").
korvex::Result<HubIndex, std::string> check_index(
    std::string_view index_text, std::string_view signature_text,
    std::span<const publish::OfficialSigner> signers = publish::OFFICIAL_SIGNERS);

// Whether an index may be taken from `location`: it names no address, the
// location is on this PC, or it is one of the addresses the index names
// (white space at their ends ignored, the scheme and server in any letter case).
bool index_is_for(const HubIndex& index, std::string_view location);

// The index kept in `folder` when both files read as UTF-8 and pass the check
// (and, with a `location`, when it is for that location), else the copy a
// fetch left beside it when that does; none otherwise (the reason is dropped).
std::optional<HubIndex> read_cached_index(const std::filesystem::path& folder,
                                          std::span<const publish::OfficialSigner> signers = publish::OFFICIAL_SIGNERS,
                                          std::string_view location = {});

struct FetchedIndex {
  HubIndex index;
  std::optional<std::string> notice;  // for the user, when the kept copy stood in
};

// Fetches, checks and keeps the hub's index (see the top of this file). An
// unreachable hub, a status other than 200 or a missing signature fall back
// to the kept copy with showing_cached_text; an index that came but fails the
// check (its signature, its reading, made for another hub) with
// refused_cached_text. Without a kept copy the error is unreachable_text or
// refused_text of the reason.
korvex::Result<FetchedIndex, std::string> fetch_index(
    const HubSource& source, std::span<const publish::OfficialSigner> signers = publish::OFFICIAL_SIGNERS,
    const GetFunction& get = web_get());

// Where a file that an index (or feed) at `location` names lies: `name` itself
// when it holds "://" or is an absolute path; else the folder part of
// `location` (up to its last "/" or "\"), "/" and `name`; `name` alone when
// `location` has no folder part.
std::string resolve_location(std::string_view location, std::string_view name);

// Fetches the feed beside the hub's index ("feed.toml" and its ".sig") and
// keeps it in `feed_folder` with publish::store_feed, whose result it gives;
// a failed GET gives its error text unchanged.
korvex::Result<publish::StoredFeed, std::string> fetch_feed(
    const GetFunction& get, std::string_view hub_location, const std::filesystem::path& feed_folder,
    std::span<const std::string_view> feed_keys = publish::FEED_KEYS);

}  // namespace korvex_content::hub
