// One check for a table of cases whose result is a value or an error text:
// the value when the case wants one, else exactly the error.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "korvex/result.hpp"

namespace korvex_core::testing {

template <class T>
void expect_result(const korvex::Result<T, std::string>& got, const std::optional<T>& want, const std::string& error,
                   const std::string& what) {
  if (want) {
    ASSERT_TRUE(got) << what << ": " << got.error();
    EXPECT_EQ(*got, *want) << what;
  } else {
    ASSERT_FALSE(got) << what;
    EXPECT_EQ(got.error(), error) << what;
  }
}

}  // namespace korvex_core::testing
