// Linux (glibc): big blocks come from the heap rather than their own
// mappings, and the heap's free top is never trimmed.
#include <malloc.h>

#include "korvex/testing/memory.hpp"

namespace korvex_testing {

bool keep_freed_memory() {
  const bool heap = ::mallopt(M_MMAP_THRESHOLD, 32 << 20) == 1;  // the largest glibc takes
  const bool kept = ::mallopt(M_TRIM_THRESHOLD, 1 << 30) == 1;
  return heap && kept;
}

}  // namespace korvex_testing
