// Ed25519 signatures as text (a public key is 64 hexadecimal digits, a
// signature 128, upper or lower case, white space around them ignored), and
// package signatures: the digest lines "path TAB sha256 LF" of every file but
// the top signature.toml, sorted by bytes and hashed, signed as 64 ASCII digits.
//
//   auto signed_by = publish::sign_entries(files, key);
//   auto checked = publish::check_package_signature(signed_by, members);
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>

#include "korvex/content/publish/key_file.hpp"
#include "korvex/content/publish/signature_toml.hpp"
#include "korvex/result.hpp"

namespace korvex_content::publish {

// True when `signature` is a valid Ed25519 signature (RFC 8032, pure, no
// context) of `message` under `key`. A key or signature that isn't well-formed
// hex of the right length, or a key that isn't a valid curve point, gives false;
// nothing else can fail.
bool verify_signature(std::string_view key, std::string_view message, std::string_view signature);

inline constexpr std::string_view CHANGED_AFTER_SIGNING = "it was changed after it was signed";
inline constexpr std::string_view SIGNATURE_MISMATCH = "its signature doesn't match its signer's key";
inline constexpr std::string_view SIGNATURE_MEMBER = "signature.toml";

// One file a signature covers: its member name and bytes, borrowed.
struct FileEntry {
  std::string_view path;
  std::string_view bytes;
};

// The digest lines of the files in their order, "signature.toml" left out.
std::string package_digest_lines(std::span<const FileEntry> files);
std::string package_digest_lines_of_map(const std::map<std::string, std::string>& files);

// The package digest of the files: their digest lines sorted by bytes, joined
// and hashed with SHA-256, as 64 lower-case hex digits.
std::string package_digest(std::span<const FileEntry> files);

// The key's public half as 64 lower-case hex digits.
std::string public_key_text(const SigningKey& key);

// The Ed25519 signature of exactly `bytes` (no pre-hashing) with the key, as
// 128 lower-case hex digits: what a hub index's or a feed's ".sig" file holds.
std::string sign_bytes(const SigningKey& key, std::string_view bytes);

// Signs the files' package digest with `key`.
PackageSignature sign_entries(std::span<const FileEntry> files, const SigningKey& key);

// Nothing when `members` are what `signature` signed: CHANGED_AFTER_SIGNING
// when their digest differs from the signed one (compared byte for byte),
// SIGNATURE_MISMATCH when the signature doesn't verify under its key.
korvex::Result<void, std::string> check_package_signature(const PackageSignature& signature,
                                                          const std::map<std::string, std::string>& members);

// A signer this program trusts by itself: a name and a public key in hex.
struct OfficialSigner {
  std::string_view name;
  std::string_view key;
};

}  // namespace korvex_content::publish
