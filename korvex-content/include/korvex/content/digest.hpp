// The crypto boundary: digests, Ed25519 and the hex form of bytes, on
// libsodium. Nothing else in the module calls libsodium for these.
//
//   std::string name = sha256_hex(location).substr(0, 16);
//   auto key = bytes_from_hex<32>(text);       // none unless exactly 64 hex digits
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_content {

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

// Ed25519 (RFC 8032, pure, no context): the public key of a 32-byte seed, and
// the signature of `message` under the key of `seed`. Verifying is
// publish::verify_signature.
std::array<std::uint8_t, 32> ed25519_public_key(const std::array<std::uint8_t, 32>& seed);
std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& seed, std::string_view message);

// Each byte as two lower-case hexadecimal digits, first byte first.
std::string hex_text(std::span<const std::uint8_t> bytes);

// Decodes `text` holding exactly 2 * N hexadecimal digits (upper or lower case,
// nothing else) into N bytes; none otherwise.
std::optional<std::vector<std::uint8_t>> bytes_from_hex(std::string_view text, std::size_t count);

template <std::size_t N>
std::optional<std::array<std::uint8_t, N>> bytes_from_hex(std::string_view text) {
  auto bytes = bytes_from_hex(text, N);
  if (!bytes) return std::nullopt;
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = (*bytes)[i];
  return out;
}

// Makes libsodium ready; every caller of libsodium here goes through it. The
// library is usable on every machine this system runs on, so a failure to set
// it up is a broken invariant.
void sodium_ready();

}  // namespace korvex_content
