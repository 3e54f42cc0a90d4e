// The bench's times held to what a clock's time span can carry.
#include "korvex/host/bench_times.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace korvex_host {
namespace {

// Runs one table of inputs through both bench_interval_s and bench_sleep_s: each stops at 86400 s,
// but the interval goes no lower than 0.05 s while the sleep may reach 0, and NaN lands on the
// lower end of both.
constexpr double INF = std::numeric_limits<double>::infinity();

TEST(BenchTimes, HeldToAClockSpan) {
  struct Case {
    double given, interval, sleep;
  };
  const Case cases[] = {
      {0, 0.05, 0},          {-5, 0.05, 0},         {0.01, 0.05, 0.01},  {0.05, 0.05, 0.05}, {2.5, 2.5, 2.5},
      {86400, 86400, 86400}, {1e300, 86400, 86400}, {INF, 86400, 86400}, {-INF, 0.05, 0},    {std::nan(""), 0.05, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(bench_interval_s(c.given), c.interval);
    EXPECT_EQ(bench_sleep_s(c.given), c.sleep);
  }
  EXPECT_EQ(bench_span(86400), std::chrono::hours(24));
}

}  // namespace
}  // namespace korvex_host
