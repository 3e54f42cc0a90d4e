// Timing for benchmarks: the best of several runs of a piece of work, which is
// the figure least disturbed by whatever else the machine is doing; and, for
// pieces of work measured beside one another, the best of runs taken in turns,
// so that a busy spell of the machine weighs on each of them alike. Pieces
// that write many files start once what the piece before wrote is on disk
// (write_back_files), so that none pays for another's writing.
//
//   const auto [bare, ours] = best_seconds_in_turns(9, [&] { bare_read(); }, [&] { our_read(); });
//
// Tests of a time limit measure the work the limit bounds by the processor
// time of the thread that does it (thread_cpu_time), which a busy machine
// hardly changes, rather than by the wall clock, which it stretches at will.
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>

namespace korvex_testing {

// Waits until what this machine's files were given is written to disk
// (Linux's sync; nothing on Windows, which has no such call for a user).
void write_back_files();

// The processor time the calling thread has used since it started (user and
// system time; Windows counts it in the scheduler's ticks).
std::chrono::nanoseconds thread_cpu_time();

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

// For each piece of work, the shortest time, in seconds, of its calls over
// `rounds` rounds in each of which every piece is called once, in the order
// given.
template <class... F>
std::array<double, sizeof...(F)> best_seconds_in_turns(int rounds, F&&... work) {
  std::array<double, sizeof...(F)> best{};
  best.fill(1e30);
  for (int round = 0; round < rounds; ++round) {
    std::size_t piece = 0;
    ((best[piece] = std::min(best[piece], best_seconds(1, work)), ++piece), ...);
  }
  return best;
}

}  // namespace korvex_testing
