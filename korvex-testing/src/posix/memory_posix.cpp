// Linux (glibc): big blocks come from the heap rather than their own
// mappings, and the heap's free top is never trimmed.
#include <malloc.h>

#include <fstream>
#include <string>

#include "korvex/testing/memory.hpp"

namespace korvex_testing {

bool keep_freed_memory() {
  const bool heap = ::mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;  // the largest glibc takes
  const bool kept = ::mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
  return heap && kept;
}

std::optional<std::uint64_t> peak_resident_bytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (!line.starts_with("VmHWM:")) continue;
    return std::stoull(line.substr(6)) * 1024;  // "VmHWM:    1234 kB"
  }
  return std::nullopt;
}

}  // namespace korvex_testing
