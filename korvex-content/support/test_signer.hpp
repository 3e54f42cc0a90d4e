// Shared with other modules' tests (korvex_content_test_support).
// A signing key of the tests, made from a fixed seed, that signs texts the way
// the maker's tool signs hub indexes and feeds: Ed25519 over the text's bytes,
// written as 128 lower-case hex digits.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvex/content/digest.hpp"
#include "korvex/content/publish/signature.hpp"

namespace korvex_content::testing {

// The maker's signing key made from a seed of 32 `fill` bytes, as a key file
// holds it.
inline publish::SigningKey test_key(std::uint8_t fill, std::string name = "Tester") {
  std::array<std::uint8_t, 32> seed{};
  seed.fill(fill);
  return {.name = std::move(name), .public_key = korvex_content::ed25519_public_key(seed), .secret_key = seed};
}

// The members as the entries a signature covers, borrowing their names and bytes.
inline std::vector<publish::FileEntry> entries_of(const std::map<std::string, std::string>& members) {
  std::vector<publish::FileEntry> entries;
  for (const auto& [path, bytes] : members) entries.push_back({path, bytes});
  return entries;
}

class TestSigner {
 public:
  explicit TestSigner(std::uint8_t seed_byte, std::string_view name = "Test maker") : name_(name) {
    seed_.fill(seed_byte);
    key_ = korvex_content::hex_text(korvex_content::ed25519_public_key(seed_));
  }

  const std::string& key() const { return key_; }
  std::string sign(std::string_view message) const {
    return korvex_content::hex_text(korvex_content::ed25519_sign(seed_, message));
  }
  // The signer as the list of official signers that the hub code takes.
  std::array<publish::OfficialSigner, 1> as_official() const { return {publish::OfficialSigner{name_, key_}}; }

 private:
  std::string name_;
  std::array<std::uint8_t, 32> seed_{};
  std::string key_;
};

}  // namespace korvex_content::testing
