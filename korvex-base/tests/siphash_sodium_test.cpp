// SipHash-2-4 against libsodium's, in both builds.
#include "korvex/base/siphash.hpp"

#include "siphash_reference.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <vector>

namespace korvex_base {
namespace {

using testing::counting_bytes;
using testing::KEY0;
using testing::KEY1;

// Lengths 0 to 64 cover every remainder by the eight-byte block, with up to eight whole blocks.
TEST(SipHash, TwoFourAgreesWithLibsodiumOnEveryLengthUpTo64) {
  // Returns 1 when already initialised, so only a negative result is a failure.
  ASSERT_GE(sodium_init(), 0);
  unsigned char key[crypto_shorthash_siphash24_KEYBYTES];
  // The bytes 00 to 0f, the same key that KEY0 and KEY1 hold as little-endian halves.
  for (unsigned i = 0; i < sizeof key; ++i) key[i] = static_cast<unsigned char>(i);
  for (std::size_t length = 0; length <= 64; ++length) {
    const auto message = counting_bytes(length);
    unsigned char out[crypto_shorthash_siphash24_BYTES];
    crypto_shorthash_siphash24(out, reinterpret_cast<const unsigned char*>(message.data()), length, key);
    std::uint64_t expected = 0;
    // Reads the bytes as little-endian on any machine: out[7] goes in first and ends up highest.
    for (int i = 7; i >= 0; --i) expected = (expected << 8) | out[i];
    EXPECT_EQ(siphash24(KEY0, KEY1, message), expected) << length;
  }
}

}  // namespace
}  // namespace korvex_base
