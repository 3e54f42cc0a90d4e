// Shared with other modules' tests (korvex_content_test_support).
// A signing key of the tests, made from a fixed seed, that signs texts the way
// the maker's tool signs hub indexes and feeds: Ed25519 over the text's bytes,
// written as 128 lower-case hex digits.
#pragma once

#include <sodium.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/signature.hpp"

namespace korvex_content::testing {

class TestSigner {
 public:
  explicit TestSigner(std::uint8_t seed_byte, std::string_view name = "Test maker") : name_(name) {
    korvex_content::sodium_ready();
    std::array<unsigned char, crypto_sign_SEEDBYTES> seed{};
    seed.fill(seed_byte);
    crypto_sign_seed_keypair(public_.data(), secret_.data(), seed.data());
    key_ = korvex_content::hex_text(public_);
  }

  const std::string& key() const { return key_; }
  std::string sign(std::string_view message) const {
    std::array<std::uint8_t, crypto_sign_BYTES> signature{};
    crypto_sign_detached(signature.data(), nullptr, reinterpret_cast<const unsigned char*>(message.data()),
                         message.size(), secret_.data());
    return korvex_content::hex_text(signature);
  }
  // The signer as the list of official signers that the hub code takes.
  std::array<publish::OfficialSigner, 1> as_official() const { return {publish::OfficialSigner{name_, key_}}; }

 private:
  std::string name_;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_{};
  std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> secret_{};
  std::string key_;
};

}  // namespace korvex_content::testing
