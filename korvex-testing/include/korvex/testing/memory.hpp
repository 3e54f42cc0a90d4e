// How a benchmark's memory behaves: benchmarks that allocate a lot call
// keep_freed_memory() first, so that freed memory is reused rather than given
// back to the system and faulted in again at the next run. Each figure then
// measures the work done, beside a reference that runs under the same
// setting; on machines where a page fault is costly (virtual machines) the
// allocator's give-back heuristics would otherwise decide the figures.
//
// Tests of what a reader holds at most run the reader in a process of its own
// and compare that process's peak with the peak of one that did nothing.
#pragma once

#include <cstdint>
#include <optional>

namespace korvex_testing {

// Whether the setting took (false where the system's allocator has none).
bool keep_freed_memory();

// The most memory this process has held resident at once so far (Linux's
// VmHWM, Windows' peak working set), in bytes; none where the system doesn't say.
std::optional<std::uint64_t> peak_resident_bytes();

}  // namespace korvex_testing
