// Windows: the process heap keeps what is freed by itself; nothing to set.
// The peak is the process's peak working set.
#include <windows.h>
#include <psapi.h>

#include "korvex/testing/memory.hpp"

namespace korvex_testing {

bool keep_freed_memory() { return false; }

std::optional<std::uint64_t> peak_resident_bytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return std::nullopt;
  return counters.PeakWorkingSetSize;
}

}  // namespace korvex_testing
