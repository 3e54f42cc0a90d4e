// The feed, `feed.toml`: the maker's word on which package authors are
// verified and which packages and routers (or versions of them) are turned off.
// People write it by hand and sign it; the host reads it only after its
// signature checked, and refuses any key it doesn't know at every level.
//
//   if (!signed_by_korvex) ...                 // the signature comes first
//   auto feed = Feed::from_toml(text);         // the caller writes "the feed: {}"
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/record/error.hpp"
#include "korvex/result.hpp"

namespace korvex_content::publish {

// A verified author: packages signed with `key` (compared byte for byte) are
// shown as by `name`.
struct Verified {
  std::string key;
  std::string name;
  bool operator==(const Verified&) const = default;
};

// Something turned off: a router, a package, both or neither (then it fits
// nothing), in every version or in those listed (compared as text).
struct Block {
  std::optional<std::string> router;
  std::optional<std::string> package;
  std::vector<std::string> versions;
  std::string reason;
  bool operator==(const Block&) const = default;
};

struct Feed {
  std::uint64_t sequence = 0;  // a later edition has a greater number
  std::string issued;          // travels with the feed; nothing reads it
  std::vector<Verified> verified;
  std::vector<Block> block;
  bool operator==(const Feed&) const = default;

  // Reads the text of a `feed.toml` whose signature has checked; the error
  // carries its place, key path and the text.
  static korvex::Result<Feed, korvex_records::record::Error> from_toml(std::string_view text);
};

// Official keys that may sign a feed beside the maker's own: none.
inline constexpr std::array<std::string_view, 0> FURTHER_FEED_KEYS{};

// The first of `keys` under which `signature` (white space at its ends
// ignored) verifies `message`, as it stood in the list; none when no key does.
// A malformed key or signature just doesn't verify.
std::optional<std::string_view> find_verifying_key(std::span<const std::string_view> keys, std::string_view message,
                                                   std::string_view signature);

}  // namespace korvex_content::publish
