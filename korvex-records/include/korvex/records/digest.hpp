// SHA-256, on libsodium, and the hex form of bytes: the one home of the
// tree's digests, for the stores that name files by them (games) and the
// content that signs and caches by them. Ed25519 stays with the content.
//
//   std::string name = sha256_hex(location).substr(0, 16);
//   Sha256 digest;  digest.add(piece);  ...  hex_text(std::move(digest).finish());
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvex_records {

// The SHA-256 digest of `bytes`.
std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// The SHA-256 digest of `bytes` as 64 lower-case hexadecimal digits, two per
// byte, in digest order.
std::string sha256_hex(std::string_view bytes);

// A SHA-256 digest of bytes handed in piece by piece, for texts that are never
// put together whole.
class Sha256 {
 public:
  Sha256();
  void add(std::string_view bytes);
  std::array<std::uint8_t, 32> finish() &&;

 private:
  // libsodium's crypto_hash_sha256_state, kept opaque here.
  alignas(16) std::array<unsigned char, 128> state_{};
};

// Each byte as two lower-case hexadecimal digits, first byte first.
std::string hex_text(std::span<const std::uint8_t> bytes);

// Makes libsodium ready; every caller of libsodium goes through it. The
// library is usable on every machine this system runs on, so a failure to set
// it up is a broken invariant.
void sodium_ready();

}  // namespace korvex_records
