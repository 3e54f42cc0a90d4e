// The times a bench run takes from the scripts, held to what a clock's time
// span can carry: the sampling interval (at least 0.05 s, NaN read as 0.05 s)
// and a wake test's sleep (negative or NaN read as 0), both at most one day,
// infinity included.
#pragma once

#include <algorithm>
#include <chrono>

namespace korvex_host {

inline constexpr double BENCH_MIN_INTERVAL_S = 0.05;
inline constexpr double BENCH_MAX_SPAN_S = 86400.0;

inline double bench_interval_s(double seconds) {
  if (!(seconds >= BENCH_MIN_INTERVAL_S)) return BENCH_MIN_INTERVAL_S;  // NaN too
  return std::min(seconds, BENCH_MAX_SPAN_S);
}

inline double bench_sleep_s(double seconds) {
  if (!(seconds > 0)) return 0;  // NaN too
  return std::min(seconds, BENCH_MAX_SPAN_S);
}

// A span of at most a day in the steady clock's own units.
inline std::chrono::steady_clock::duration bench_span(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace korvex_host
