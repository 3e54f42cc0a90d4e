// Ed25519 keys and signatures from a 32-byte seed through libsodium (the
// expanded secret key is wiped when it goes), and the hex form of fixed-size
// byte strings read back.
#include "korvex/content/digest.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace korvex_content {

namespace {
// The expanded secret key libsodium works with, wiped when it goes.
struct ExpandedKey {
  std::array<unsigned char, crypto_sign_SECRETKEYBYTES> secret{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key{};
  explicit ExpandedKey(const std::array<std::uint8_t, 32>& seed) {
    static_assert(crypto_sign_SEEDBYTES == 32 && crypto_sign_PUBLICKEYBYTES == 32 && crypto_sign_BYTES == 64);
    sodium_ready();
    crypto_sign_seed_keypair(public_key.data(), secret.data(), seed.data());
  }
  ~ExpandedKey() { sodium_memzero(secret.data(), secret.size()); }
};
}  // namespace

std::array<std::uint8_t, 32> ed25519_public_key(const std::array<std::uint8_t, 32>& seed) {
  return ExpandedKey(seed).public_key;
}

std::array<std::uint8_t, 64> ed25519_sign(const std::array<std::uint8_t, 32>& seed, std::string_view message) {
  const ExpandedKey key(seed);
  std::array<std::uint8_t, 64> signature{};
  if (crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                           message.size(), key.secret.data()) != 0) {
    // libsodium's signing has no failure for a valid key: a broken invariant.
    std::fputs("signature operation failed\n", stderr);
    std::abort();
  }
  return signature;
}

namespace {
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::vector<std::uint8_t>> bytes_from_hex(std::string_view text, std::size_t count) {
  if (text.size() / 2 != count || text.size() % 2 != 0) return std::nullopt;
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) {
    const int high = digit_value(text[2 * i]);
    const int low = digit_value(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

}  // namespace korvex_content
