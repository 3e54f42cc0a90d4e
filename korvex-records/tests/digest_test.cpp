// The boundary with libsodium's SHA-256, held to FIPS 180-4's examples in both
// builds: through the one-shot digest, the library's own streaming state and
// the streaming digest fed in uneven pieces, each shown as hex text.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/records/digest.hpp"

namespace {

const unsigned char* u8(const std::string& bytes) { return reinterpret_cast<const unsigned char*>(bytes.data()); }

struct DigestVector {
  std::string_view name;
  std::string message;
  std::string_view sha256;
};

TEST(LibraryBoundary, Sha256GivesTheFips180Examples) {
  const DigestVector vectors[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"one block", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"896 bits",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrst"
       "u",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& v : vectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(korvex_records::sha256_hex(v.message), v.sha256);
    // The same digest fed in pieces through the library's streaming state.
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    for (std::size_t at = 0; at < v.message.size(); at += 1000) {
      std::size_t n = std::min<std::size_t>(1000, v.message.size() - at);
      crypto_hash_sha256_update(&state, u8(v.message) + at, n);
    }
    std::array<std::uint8_t, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256_final(&state, digest.data());
    EXPECT_EQ(korvex_records::hex_text(digest), v.sha256);
    // And through the boundary's own streaming digest, in uneven pieces.
    korvex_records::Sha256 pieces;
    for (std::size_t at = 0; at < v.message.size(); at += 777) pieces.add(std::string_view(v.message).substr(at, 777));
    EXPECT_EQ(korvex_records::hex_text(std::move(pieces).finish()), v.sha256);
  }
}

}  // namespace
