// Which sources a store reader takes, and the filter's text.
#include <gtest/gtest.h>

#include "korvex/core/source_filter.hpp"

namespace korvex_core {
namespace {

// Pins both halves of a filter: its text, where an empty except list reads "every source", and
// what it admits, where an empty only list turns "a" away and names compare by case, so "A" isn't
// "a".
TEST(SourceFilter, TextAndAdmission) {
  EXPECT_EQ(collision_filter_text(SourceFilter::only({"a", "b"})), "only a, b");
  EXPECT_EQ(collision_filter_text(SourceFilter::except({})), "every source");
  EXPECT_EQ(collision_filter_text(SourceFilter::except({"korvex", "x"})), "every source except korvex, x");
  EXPECT_FALSE(SourceFilter::only({}).admits("a"));
  EXPECT_TRUE(SourceFilter::except({}).admits("a"));
  EXPECT_FALSE(SourceFilter::except({"a"}).admits("a"));
  EXPECT_TRUE(SourceFilter::only({"a"}).admits("a"));
  EXPECT_FALSE(SourceFilter::only({"a"}).admits("A"));
}

}  // namespace
}  // namespace korvex_core
