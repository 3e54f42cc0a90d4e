// Trust of a package signer, from the maker's key and the feed's verified list.
#include "korvex/content/publish/trust.hpp"

#include "korvex/base/utf8.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_content::publish {

namespace {

constexpr std::size_t SHOWN_KEY_SIZE = 16;

// Masking with 0xC0 leaves the top two bits, which are 10 in the second and later bytes of a UTF-8
// character: 0xA9 gives 0x80, while the letter 0x61 gives 0x40 and a lead byte 0xC3 gives 0xC0.
bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The first 16 bytes, or the whole key when it is no longer or when the cut
// would fall inside a character.
std::string shortened_key(std::string_view key) {
  // The size test runs first, so byte 16 is read only when the key has one. A key of 16 bytes
  // comes back whole; one of 17 plain letters loses its last.
  if (key.size() <= SHOWN_KEY_SIZE || is_continuation(key[SHOWN_KEY_SIZE])) return std::string(key);
  return std::string(key.substr(0, SHOWN_KEY_SIZE));
}

}  // namespace

// The order of the tests sets the rank: the maker's key wins even if the feed lists it too, and
// among feed entries the first with the same key wins. Only keys are compared here. For a verified
// signer the name comes from the feed, not from the signature.
Trust trust_of(const std::optional<PackageSignature>& signature, const std::optional<Feed>& feed,
               std::string_view maker_key) {
  if (!signature) return {};
  if (signature->key == maker_key) return {.level = TrustLevel::official, .key = {}, .name = std::string(MAKER_NAME)};
  if (feed) {
    for (const Verified& author : feed->verified) {
      if (author.key == signature->key) return {.level = TrustLevel::verified, .key = {}, .name = author.name};
    }
  }
  // The name is the signature's own claim and is kept raw here; trust_text and signer_text pass it
  // through unverified_name_text when they show it.
  return {.level = TrustLevel::community, .key = shortened_key(signature->key), .name = signature->name};
}

std::string_view trust_word(TrustLevel level) {
  switch (level) {
    case TrustLevel::unsigned_package: return "unsigned";
    case TrustLevel::community: return "community";
    case TrustLevel::verified: return "verified";
    case TrustLevel::official: return "official";
  }
  // Reached only by a value outside the four enumerators, which gets the word that claims least.
  return "unsigned";
}

std::string trust_text(const Trust& trust) {
  switch (trust.level) {
    case TrustLevel::official: return std::string(TRUST_OFFICIAL);
    case TrustLevel::verified: return korvex_records::format(TRUST_VERIFIED, trust.name);
    case TrustLevel::community:
      if (trust.name.empty()) return korvex_records::format(TRUST_COMMUNITY_NAMELESS, trust.key);
      return korvex_records::format(TRUST_COMMUNITY, trust.key, unverified_name_text(trust.name));
    case TrustLevel::unsigned_package: return std::string(TRUST_UNSIGNED);
  }
  return std::string(TRUST_UNSIGNED);
}

// The key is a parameter because trust_of leaves Trust::key empty for official and verified
// signers and may shorten it for community ones.
std::string signer_text(const Trust& trust, std::string_view key) {
  switch (trust.level) {
    case TrustLevel::official:
    case TrustLevel::verified: return korvex_records::format(SIGNER_TRUSTED, trust.name, key);
    case TrustLevel::community:
      if (trust.name.empty()) return korvex_records::format(SIGNER_NAMELESS, key);
      return korvex_records::format(SIGNER_UNVERIFIED, key, unverified_name_text(trust.name));
    case TrustLevel::unsigned_package: return {};
  }
  return {};
}

// Works on the text that lossy returns and puts one replacement in place of each control
// character, so a name can't break the line it is shown in: a newline between "A" and "B" becomes
// one mark between them.
std::string unverified_name_text(std::string_view name) {
  static constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";
  const std::string text = korvex_base::utf8::lossy(name);
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C0 controls and DEL; C1 controls are U+0080 to U+009F, "\xC2\x80" to "\xC2\x9F".
    const bool c1 = c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (c < 0x20 || c == 0x7F || c1) {
      shown += REPLACEMENT;
      // A C1 control takes two bytes. Without this step its second byte would be copied next as a
      // stray continuation byte.
      if (c1) ++i;
      continue;
    }
    shown += static_cast<char>(c);
  }
  return shown;
}

}  // namespace korvex_content::publish
