// How a benchmark's memory behaves: benchmarks that allocate a lot call
// keep_freed_memory() first, so that freed memory is reused rather than given
// back to the system and faulted in again at the next run. Each figure then
// measures the work done, beside a reference that runs under the same
// setting; on machines where a page fault is costly (virtual machines) the
// allocator's give-back heuristics would otherwise decide the figures.
#pragma once

namespace korvex_testing {

// Whether the setting took (false where the system's allocator has none).
bool keep_freed_memory();

}  // namespace korvex_testing
