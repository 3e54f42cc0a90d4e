/*
 * Exercises a result type that holds either a value or an error, built from plain returns and from
 * the Ok and Err wrappers, and read through its truth value, dereference and error().
 */
#include "korvex/result.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using korvex::Err;
using korvex::Ok;
using korvex::Result;

Result<int, std::string> half(int x) {
  if (x % 2 != 0) return Err(std::string("odd"));
  return x / 2;
}

TEST(Result, CarriesValueOrError) {
  auto even = half(8);
  ASSERT_TRUE(even);
  EXPECT_EQ(*even, 4);
  auto odd = half(3);
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error(), "odd");
  EXPECT_EQ(odd.value_or(-1), -1);
}

TEST(Result, SameTypeOnBothSidesStaysApart) {
  // With one type on both sides, only the wrapper tells a value from an error.
  Result<std::string, std::string> good = Ok(std::string("v"));
  Result<std::string, std::string> bad = Err(std::string("e"));
  EXPECT_TRUE(good);
  EXPECT_FALSE(bad);
  EXPECT_EQ(bad.error(), "e");
}

TEST(Result, VoidAndMoveOnly) {
  Result<void, std::string> done = korvex::ok();
  Result<void, std::string> failed = Err("no");
  EXPECT_TRUE(done);
  EXPECT_EQ(failed.error(), "no");
  Result<std::unique_ptr<int>, int> owned = std::make_unique<int>(7);
  // The result is moved first because a unique_ptr cannot be copied out.
  auto taken = std::move(owned).value();
  EXPECT_EQ(*taken, 7);
}

}  // namespace
