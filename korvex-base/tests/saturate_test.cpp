/*
 * Checks the conversion of doubles to 32-bit integers: fractions are cut toward zero, values out
 * of range stop at the nearest limit, and NaN becomes zero.
 */
#include "korvex/base/saturate.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace {

constexpr double NA_N = std::numeric_limits<double>::quiet_NaN();
constexpr double INF_VALUE = std::numeric_limits<double>::infinity();

TEST(Saturate, SignedThirtyTwoBits) {
  using korvex_base::saturating_i32;
  EXPECT_EQ(saturating_i32(NA_N), 0);
  EXPECT_EQ(saturating_i32(1.9), 1);
  EXPECT_EQ(saturating_i32(-1.9), -1);  // toward zero
  // A double holds this value exactly, so the result comes from cutting the fraction, not from the
  // limit.
  EXPECT_EQ(saturating_i32(2147483646.5), 2147483646);
  EXPECT_EQ(saturating_i32(1e12), 2147483647);
  EXPECT_EQ(saturating_i32(INF_VALUE), 2147483647);
  // Written as a difference because 2147483648 does not fit a 32-bit int.
  EXPECT_EQ(saturating_i32(-1e12), -2147483647 - 1);
  EXPECT_EQ(saturating_i32(-INF_VALUE), -2147483647 - 1);
}

TEST(Saturate, UnsignedThirtyTwoBits) {
  using korvex_base::saturating_u32;
  EXPECT_EQ(saturating_u32(NA_N), 0u);
  EXPECT_EQ(saturating_u32(-5.0), 0u);
  EXPECT_EQ(saturating_u32(0.9), 0u);
  EXPECT_EQ(saturating_u32(7.9), 7u);
  EXPECT_EQ(saturating_u32(4294967294.5), 4294967294u);
  EXPECT_EQ(saturating_u32(1e12), 4294967295u);
  EXPECT_EQ(saturating_u32(INF_VALUE), 4294967295u);
}

}  // namespace
