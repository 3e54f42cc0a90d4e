// The maker's signed feed as this PC keeps it: checking a feed against the
// maker's key, reading the one held in the feed folder and keeping a newer
// one. The folder holds `feed.toml` byte for byte as received and
// `feed.toml.sig` (the signature, white space at its ends removed), kept as a
// signed pair (signed_pair.hpp): readers never meet half of a rewrite, and a
// feed replaces the held one only when its `sequence` is greater. The pair a
// store replaces stays in `feed.prev` beside the folder, so a store that dies
// half-way leaves the old feed held (and its `sequence` the floor), never none.
//
//   auto stored = publish::store_feed(publish::feed_dir(), text, signature);
//   if (stored && stored->changed) ...                  // a newer feed is held now
//   std::optional<Feed> feed = publish::read_feed(publish::feed_dir());
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "korvex/content/publish/feed.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/result.hpp"

namespace korvex_content::publish {

inline constexpr std::string_view FEED_FILE = "feed.toml";
inline constexpr std::string_view FEED_SIGNATURE_FILE = "feed.toml.sig";

// The largest feed taken, fetched or kept (4 MiB): tens of thousands of
// verified authors and blocks.
inline constexpr std::uint64_t FEED_CAP = std::uint64_t{4} << 20;

// The keys a feed is checked against, in order: the maker's.
inline constexpr std::array<std::string_view, 1> FEED_KEYS = {MAKER_KEY};

// Texts for the user.
inline constexpr std::string_view FEED_NOT_SIGNED = "the feed isn't signed by Korvex";
std::string feed_reading_text(std::string_view reader_error);  // "the feed: {}"

// The feed folder: "feed" in the user data folder; empty when there is none.
std::filesystem::path feed_dir();

// The feed of `text` when `signature` (white space at its ends ignored) is a
// signature of its exact bytes by one of `keys`.
korvex::Result<Feed, std::string> verify_feed(std::string_view text, std::string_view signature,
                                              std::span<const std::string_view> keys = FEED_KEYS);

// The feed held in `folder` when it passes the check, else the one a store
// left beside it when that does; none otherwise.
std::optional<Feed> read_feed(const std::filesystem::path& folder, std::span<const std::string_view> keys = FEED_KEYS);

struct StoredFeed {
  Feed feed;     // the feed the folder holds after the call
  bool changed;  // true when this call replaced the one held before
};

// Checks the feed and keeps it unless the held one's `sequence` is greater or
// equal. Errors: the check's sentence, "{}: {}" with the folder when it can't
// be made or locked, the system's text when a file can't be written (the held
// pair then stays as it was).
korvex::Result<StoredFeed, std::string> store_feed(const std::filesystem::path& folder, std::string_view text,
                                                   std::string_view signature,
                                                   std::span<const std::string_view> keys = FEED_KEYS);

}  // namespace korvex_content::publish
