// Ed25519 signatures as text: a public key is 64 hexadecimal digits, a
// signature 128, upper or lower case, white space around them ignored.
#pragma once

#include <span>
#include <string_view>

namespace korvex_content::publish {

// True when `signature` is a valid Ed25519 signature (RFC 8032, pure, no
// context) of `message` under `key`. A key or signature that isn't well-formed
// hex of the right length, or a key that isn't a valid curve point, gives false;
// nothing else can fail.
bool verify_signature(std::string_view key, std::string_view message, std::string_view signature);

// A signer this program trusts by itself: a name and a public key in hex.
struct OfficialSigner {
  std::string_view name;
  std::string_view key;
};

}  // namespace korvex_content::publish
