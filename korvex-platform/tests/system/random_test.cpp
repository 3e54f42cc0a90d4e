// The random source: spans of any size are filled whole, and two draws differ.
#include "korvex/platform/system/random.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

namespace {

TEST(Random, TwoDrawsDiffer) {
  std::array<std::uint8_t, 32> first{}, second{};
  for (auto* draw : {&first, &second}) {
    const auto drawn = korvex_platform::random_bytes(*draw);
    ASSERT_TRUE(drawn) << drawn.error().text();
  }
  EXPECT_NE(first, second);
}

TEST(Random, ASpanLargerThanOneSystemCallTakesIsFilledWhole) {
  // getrandom hands out at most 32 MiB per call.
  std::vector<std::uint8_t> bytes(40u << 20, 0);
  ASSERT_TRUE(korvex_platform::random_bytes(bytes));
  const auto tail = std::span(bytes).last(4096);
  EXPECT_TRUE(std::any_of(tail.begin(), tail.end(), [](std::uint8_t b) { return b != 0; }));
  EXPECT_TRUE(korvex_platform::random_bytes({}));
}

}  // namespace
