// How far a package's signer is trusted: unsigned, a community signer, an
// author the maker's feed verified, or the maker itself. Only the texts of the
// signature are looked at; whether it is valid was settled when the package
// was read.
//
// The signature covers the package's members, not the signer's name beside
// the key in signature.toml, which anyone can change without breaking it. So
// a name is shown as the signer's only where a trusted source gives it for the
// verified key (the maker's own name, the feed's verified authors); the name a
// community signature claims is shown marked as unverified, its control
// characters replaced, so it can't pass for another line either.
//
//   auto trust = publish::trust_of(package.signature, feed);
//   std::string shown = publish::trust_text(trust);   // "Verified author: Ann"
//   std::string signer = publish::signer_text(trust, package.signature->key);   // "Ann (key ...)"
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
  std::string key;  // community: the signer's key cut to 16 characters
  // official: the maker's name; verified: the feed's name for the key;
  // community: the name the signature claims, which nobody vouches for
  std::string name;
  bool operator==(const Trust&) const = default;
};

inline constexpr std::string_view TRUST_OFFICIAL = "Official (signed by Korvex)";
inline constexpr std::string_view TRUST_VERIFIED = "Verified author: {}";
inline constexpr std::string_view TRUST_COMMUNITY = "Community: signed by key {} (unverified name: {})";
inline constexpr std::string_view TRUST_COMMUNITY_NAMELESS = "Community: signed by key {}";
inline constexpr std::string_view TRUST_UNSIGNED = "Unsigned: nobody vouches for it";
inline constexpr std::string_view SIGNER_TRUSTED = "{} (key {})";
inline constexpr std::string_view SIGNER_UNVERIFIED = "key {} (unverified name: {})";
inline constexpr std::string_view SIGNER_NAMELESS = "key {}";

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

// Who signed, for a line that begins "signed by ": the trusted name and the
// whole key `key` for an official or verified signer; for a community signer
// the key with the name it claims marked unverified (or the key alone when
// it claims none). Empty for an unsigned package.
std::string signer_text(const Trust& trust, std::string_view key);

// A name no one vouches for as it may be shown: ill-formed UTF-8 and control
// characters (line breaks, escapes) each replaced by U+FFFD.
std::string unverified_name_text(std::string_view name);

}  // namespace korvex_content::publish
