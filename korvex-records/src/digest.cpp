// SHA-256 over libsodium's one-shot and streaming calls, and the hex text the
// digests are shown in. Every use of libsodium starts with sodium_ready().
#include "korvex/records/digest.hpp"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace korvex_records {

// Computes SHA-256 digests in one call or piece by piece, and spells digests as lower-case hex.
// The one-shot function and the streaming constructor both call sodium_ready(), whose
// function-local static runs the library's initialisation once and aborts the process if it fails.
// A streaming hash is constructed, fed any number of pieces in order, then finished.
void sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  if (!ready) {
    std::fputs("assertion failed: sodium_init() >= 0\n", stderr);
    std::abort();
  }
}

std::array<std::uint8_t, 32> sha256(std::string_view bytes) {
  static_assert(crypto_hash_sha256_BYTES == 32);
  sodium_ready();
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  return digest;
}

std::string sha256_hex(std::string_view bytes) { return hex_text(sha256(bytes)); }

namespace {
crypto_hash_sha256_state* sha256_state(std::array<unsigned char, 128>& storage) {
  return std::launder(reinterpret_cast<crypto_hash_sha256_state*>(storage.data()));
}
}  // namespace

Sha256::Sha256() {
  static_assert(sizeof(crypto_hash_sha256_state) <= sizeof(state_) && alignof(crypto_hash_sha256_state) <= 16);
  sodium_ready();
  // Placement new makes the state object inside state_'s bytes; add and finish reach that same
  // object through sha256_state, so it has to exist before either runs.
  crypto_hash_sha256_init(new (state_.data()) crypto_hash_sha256_state);
}

void Sha256::add(std::string_view bytes) {
  crypto_hash_sha256_update(sha256_state(state_), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

// Callable on an rvalue alone, because finalising uses the state up.
std::array<std::uint8_t, 32> Sha256::finish() && {
  std::array<std::uint8_t, 32> digest{};
  crypto_hash_sha256_final(sha256_state(state_), digest.data());
  return digest;
}

std::string hex_text(std::span<const std::uint8_t> bytes) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // High half first: 0xAF gives "a", then "f".
    text.push_back(DIGITS[b >> 4]);
    text.push_back(DIGITS[b & 0x0F]);
  }
  return text;
}

}  // namespace korvex_records
