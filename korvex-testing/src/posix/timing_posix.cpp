// Linux: the benchmarks' disk barrier is sync; a thread's processor time is
// its CPU-time clock.
#include <time.h>
#include <unistd.h>

#include "korvex/testing/timing.hpp"

namespace korvex_testing {

void write_back_files() { ::sync(); }

std::chrono::nanoseconds thread_cpu_time() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace korvex_testing
