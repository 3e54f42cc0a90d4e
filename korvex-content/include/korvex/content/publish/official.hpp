// The maker's own signing key. Hub indexes and feeds are accepted only when
// signed with it, and a package signed with it is official. It is a public key:
// nothing secret is kept here; the private half stays with the maker, who signs
// with the command-line tool.
#pragma once

#include "korvex/content/publish/signature.hpp"

#include <array>
#include <span>
#include <string_view>

namespace korvex_content::publish {

inline constexpr std::string_view MAKER_NAME = "Korvex";
inline constexpr std::string_view MAKER_KEY = "bc0e5dc35f274387f18da5ba99afaa6da13cf29fe2ab019679df0d8080c45e37";

// The signers whose hub indexes are accepted, tried in this order.
inline constexpr std::array<OfficialSigner, 1> OFFICIAL_SIGNERS = {OfficialSigner{MAKER_NAME, MAKER_KEY}};

// Tries each signer in order and stops at the first under whose key
// `signature` verifies `message`.
bool signed_by_any(std::span<const OfficialSigner> signers, std::string_view message, std::string_view signature);

// Whether a public-key text is the official key, compared exactly: the same
// key in capitals, or with blanks around it, is someone else's.
inline bool is_official_key(std::string_view text, std::string_view official = MAKER_KEY) {
  return text.size() == 64 && text == official;
}

}  // namespace korvex_content::publish
