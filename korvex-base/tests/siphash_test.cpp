#include "korvex/base/siphash.hpp"

#include "siphash_reference.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvex_base {
namespace {

using testing::counting_bytes;
using testing::KEY0;
using testing::KEY1;

TEST(SipHash, TwoFourMatchesThePublishedVectors) {
  struct Case {
    std::size_t length;
    std::uint64_t hash;
  };
  // Key 00..0f, message 00 01 .. (length - 1), from the reference implementation
  // and the paper's worked example.
  const Case cases[] = {{0, 0x726fdb47dd0e0e31ULL}, {1, 0x74f839c593dc67fdULL}, {15, 0xa129ca6149be45e5ULL}};
  for (const Case& c : cases) {
    EXPECT_EQ(siphash24(KEY0, KEY1, counting_bytes(c.length)), c.hash) << c.length;
  }
}

TEST(SipHash, OneThreeMatchesAnIndependentImplementation) {
  // SipHash-1-3 with both keys zero, as CPython computes it for bytes objects
  // when its hash key is zero (PYTHONHASHSEED=0).
  struct Case {
    std::vector<std::byte> message;
    std::uint64_t hash;
  };
  const Case cases[] = {{{std::byte{0xB0}}, 0xe25ff32b3242baa6ULL},
                        {counting_bytes(15), 0xf30eb725bb91c9eaULL},
                        {counting_bytes(64), 0x75e05fd5bbc870c6ULL}};
  for (const Case& c : cases) EXPECT_EQ(siphash13(0, 0, c.message), c.hash) << c.message.size();
}

TEST(SipHash, FeedingInPiecesGivesTheSameHash) {
  const auto message = counting_bytes(61);
  const std::uint64_t whole = siphash13(KEY0, KEY1, message);
  for (std::size_t cut1 = 0; cut1 <= message.size(); cut1 += 3) {
    for (std::size_t cut2 = cut1; cut2 <= message.size(); cut2 += 5) {
      SipHasher13 hasher(KEY0, KEY1);
      hasher.update(std::span(message).subspan(0, cut1));
      hasher.update(std::span(message).subspan(cut1, cut2 - cut1));
      hasher.update(std::span(message).subspan(cut2));
      ASSERT_EQ(hasher.finish(), whole) << cut1 << " " << cut2;
    }
  }
}

}  // namespace
}  // namespace korvex_base
