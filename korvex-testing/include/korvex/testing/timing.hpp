// Timing for benchmarks: the best of several runs of a piece of work, which is
// the figure least disturbed by whatever else the machine is doing.
#pragma once

#include <chrono>

namespace korvex_testing {

// The shortest time, in seconds, that one of `runs` calls of `work` took.
template <class F>
double best_seconds(int runs, F&& work) {
  double best = 1e30;
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  return best;
}

}  // namespace korvex_testing
