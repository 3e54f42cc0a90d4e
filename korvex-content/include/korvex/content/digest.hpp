// The crypto boundary: Ed25519 on libsodium, and hex text read back into
// bytes; the digests and the hex form of bytes come from korvex-records.
// Nothing else in the module calls libsodium for these.
//
//   std::string name = sha256_hex(location).substr(0, 16);
//   auto key = bytes_from_hex<32>(text);       // none unless exactly 64 hex digits
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/digest.hpp"

namespace korvex_content {

// SHA-256, the hex form of bytes and libsodium's set-up live in korvex-records,
// the one home of the tree's digests; the content reaches them by these names.
using korvex_records::hex_text;
using korvex_records::Sha256;
using korvex_records::sha256;
using korvex_records::sha256_hex;
using korvex_records::sodium_ready;

// Ed25519 (RFC 8032, pure, no context): the public key of a 32-byte seed, and
// the signature of `message` under the key of `seed`. Verifying is
// publish::verify_signature.
std::array<std::uint8_t, 32> ed25519_public_key(const std::array<std::uint8_t, 32>& seed);
std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& seed, std::string_view message);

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

}  // namespace korvex_content
