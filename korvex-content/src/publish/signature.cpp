// Package signatures: each file of a package but its top signature.toml
// becomes a digest line (its member name, a tab, the SHA-256 of its bytes in
// hex); the package digest is the SHA-256 of those lines sorted and joined,
// which the maker's Ed25519 key signs and which a package read back must give
// again before its signature is verified.
#include "korvex/content/publish/signature.hpp"

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/official.hpp"
#include "korvex/records/text/unicode.hpp"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace korvex_content::publish {

bool verify_signature(std::string_view key, std::string_view message, std::string_view signature) {
  static_assert(crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);
  const auto public_key = bytes_from_hex<32>(korvex_records::text::trim_white_space(key));
  if (!public_key) return false;
  const auto signature_bytes = bytes_from_hex<64>(korvex_records::text::trim_white_space(signature));
  if (!signature_bytes) return false;
  sodium_ready();
  // libsodium refuses a key that isn't a valid point and a signature whose
  // scalar half isn't below the group order.
  return crypto_sign_verify_detached(signature_bytes->data(), reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), public_key->data()) == 0;
}

namespace {

std::string digest_line(std::string_view path, std::string_view bytes) {
  std::string line(path);
  line += '\t';
  line += sha256_hex(bytes);
  line += '\n';
  return line;
}

std::vector<std::string> lines_of(std::span<const FileEntry> files) {
  std::vector<std::string> lines;
  lines.reserve(files.size());
  for (const FileEntry& file : files) {
    if (file.path != SIGNATURE_MEMBER) lines.push_back(digest_line(file.path, file.bytes));
  }
  return lines;
}

// The map's members as entries borrowing its names and bytes.
std::vector<FileEntry> entries_of(const std::map<std::string, std::string>& files) {
  std::vector<FileEntry> entries;
  entries.reserve(files.size());
  for (const auto& [path, bytes] : files) entries.push_back({path, bytes});
  return entries;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line;
  return text;
}

}  // namespace

std::string package_digest_lines(std::span<const FileEntry> files) { return joined(lines_of(files)); }

std::string package_digest_lines_of_map(const std::map<std::string, std::string>& files) {
  return package_digest_lines(entries_of(files));
}

std::string package_digest(std::span<const FileEntry> files) {
  std::vector<std::string> lines = lines_of(files);
  std::sort(lines.begin(), lines.end());
  // Hashed line by line: the joined text is never made.
  Sha256 digest;
  for (const std::string& line : lines) digest.add(line);
  return hex_text(std::move(digest).finish());
}

std::string public_key_text(const SigningKey& key) { return hex_text(key.public_key); }

std::string sign_bytes(const SigningKey& key, std::string_view bytes) {
  return hex_text(ed25519_sign(key.secret_key, bytes));
}

PackageSignature sign_entries(std::span<const FileEntry> files, const SigningKey& key) {
  std::string digest = package_digest(files);
  std::string signature = sign_bytes(key, digest);
  return PackageSignature{
      .key = public_key_text(key), .name = key.name, .digest = std::move(digest), .signature = std::move(signature)};
}

korvex::Result<void, std::string> check_package_signature(const PackageSignature& signature,
                                                          const std::map<std::string, std::string>& members) {
  if (package_digest(entries_of(members)) != signature.digest) return korvex::Err{std::string(CHANGED_AFTER_SIGNING)};
  if (!verify_signature(signature.key, signature.digest, signature.signature)) {
    return korvex::Err{std::string(SIGNATURE_MISMATCH)};
  }
  return korvex::ok();
}

bool signed_by_any(std::span<const OfficialSigner> signers, std::string_view message, std::string_view signature) {
  for (const OfficialSigner& signer : signers) {
    if (verify_signature(signer.key, message, signature)) return true;
  }
  return false;
}

}  // namespace korvex_content::publish
