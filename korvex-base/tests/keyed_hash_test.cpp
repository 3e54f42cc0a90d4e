/*
 * Checks the hash of integer keys against a SipHash-1-3 hasher fed by hand with the same process
 * keys, then uses it in a map. No hash value is written down: the tests ask for the keys at run
 * time and compare results with each other.
 */
#include "korvex/base/keyed_hash.hpp"

#include <gtest/gtest.h>

#include <unordered_map>

#include "korvex/base/siphash.hpp"

namespace {

TEST(KeyedHash, IsSipHashOneThreeUnderTheProcessKey) {
  korvex_base::SipHasher13 one(korvex_base::process_hash_key0(), korvex_base::process_hash_key1());
  one.update_u64(42);
  EXPECT_EQ(korvex_base::keyed_hash_u64(42), one.finish());

  korvex_base::SipHasher13 two(korvex_base::process_hash_key0(), korvex_base::process_hash_key1());
  two.update_u64(1);
  two.update_u64(2);
  EXPECT_EQ(korvex_base::keyed_hash_u64x2(1, 2), two.finish());
  // Swapping the two numbers must change the hash.
  EXPECT_NE(korvex_base::keyed_hash_u64x2(1, 2), korvex_base::keyed_hash_u64x2(2, 1));
}

TEST(KeyedHash, TheKeyIsDrawnOncePerProcess) {
  EXPECT_EQ(korvex_base::process_hash_key0(), korvex_base::process_hash_key0());
  EXPECT_EQ(korvex_base::process_hash_key1(), korvex_base::process_hash_key1());
  EXPECT_EQ(korvex_base::keyed_hash_u64(7), korvex_base::keyed_hash_u64(7));
}

TEST(KeyedHash, ServesMaps) {
  std::unordered_map<std::uint64_t, int, korvex_base::KeyedU64Hash> map;
  // Multiples of 4096 share their low twelve bits.
  for (std::uint64_t i = 0; i < 1000; ++i) map[i * 4096] = static_cast<int>(i);
  EXPECT_EQ(map.size(), 1000u);
  EXPECT_EQ(map.at(4096 * 999), 999);
}

}  // namespace
