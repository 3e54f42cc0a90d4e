// How far a package's signer is trusted: unsigned, a community signer, an
// author the maker's feed verified, or the maker itself. Only the texts of the
// signature are looked at; whether it is valid was settled when the package
// was read.
//
//   auto trust = publish::trust_of(package.signature, feed);
//   std::string shown = publish::trust_text(trust);   // "Verified author: Ann"
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/content/publish/feed.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/content/publish/signature_toml.hpp"

namespace korvex_content::publish {

// From lowest to highest.
enum class TrustLevel : std::uint8_t { unsigned_package, community, verified, official };

struct Trust {
  TrustLevel level = TrustLevel::unsigned_package;
  std::string key;   // community: the signer's key cut to 16 characters
  std::string name;  // community: the signature's name; verified: the feed's
  bool operator==(const Trust&) const = default;
};

inline constexpr std::string_view TRUST_OFFICIAL = "Official (signed by Korvex)";
inline constexpr std::string_view TRUST_VERIFIED = "Verified author: {}";
inline constexpr std::string_view TRUST_COMMUNITY = "Community: signed by {} (key {})";
inline constexpr std::string_view TRUST_UNSIGNED = "Unsigned: nobody vouches for it";

// The first rule that fits: no signature, the maker's key (exactly its text:
// the same digits in capitals are someone else), a key of the feed's verified
// list (the first entry), anyone else. `maker_key` is the built-in key, as
// the official signers hold it.
Trust trust_of(const std::optional<PackageSignature>& signature, const std::optional<Feed>& feed,
               std::string_view maker_key = MAKER_KEY);

// "unsigned", "community", "verified" or "official".
std::string_view trust_word(TrustLevel level);

// The sentence shown for the trust.
std::string trust_text(const Trust& trust);

}  // namespace korvex_content::publish
