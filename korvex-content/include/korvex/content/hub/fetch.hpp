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
// Nothing here keeps state or takes a lock; a fetch blocks its thread for up to
// the time limit of each of its two requests.
#pragma once

#include "korvex/content/hub/index.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/result.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace korvex_content::hub {

// The time limit of each request of a fetch.
inline constexpr std::chrono::seconds FETCH_TIME_LIMIT{15};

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
// ignored) is a signature of it by one of `signers`.
korvex::Result<HubIndex, std::string> check_index(
    std::string_view index_text, std::string_view signature_text,
    std::span<const publish::OfficialSigner> signers = publish::OFFICIAL_SIGNERS);

// The index kept in `folder` when both files read as UTF-8 and pass the check;
// none otherwise (the reason is dropped).
std::optional<HubIndex> read_cached_index(const std::filesystem::path& folder,
                                          std::span<const publish::OfficialSigner> signers = publish::OFFICIAL_SIGNERS);

struct FetchedIndex {
  HubIndex index;
  std::optional<std::string> notice;  // for the user, when the kept copy stood in
};

// Fetches, checks and keeps the hub's index (see the top of this file). An
// unreachable hub, a status other than 200, a missing signature or an index
// that fails the check all fall back to the kept copy, with a notice; without
// one the error is "couldn't reach the hub: {}".
korvex::Result<FetchedIndex, std::string> fetch_index(
    const HubSource& source, std::span<const publish::OfficialSigner> signers = publish::OFFICIAL_SIGNERS);

}  // namespace korvex_content::hub
