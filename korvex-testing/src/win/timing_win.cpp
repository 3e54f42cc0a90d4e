// Windows: a user can't flush every volume, so the benchmarks' disk barrier
// is nothing there; a thread's processor time is what GetThreadTimes counts.
#include <windows.h>

#include <cstdint>

#include "korvex/testing/timing.hpp"

namespace korvex_testing {

void write_back_files() {}

std::chrono::nanoseconds thread_cpu_time() {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user)) return {};
  auto ticks = [](const FILETIME& t) { return (static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
  return std::chrono::nanoseconds((ticks(kernel) + ticks(user)) * 100);  // 100 ns units
}

}  // namespace korvex_testing
