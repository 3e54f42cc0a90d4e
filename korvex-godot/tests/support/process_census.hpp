// What this test process holds, as the system counts it: its threads (and
// their ids), and
// its shared-memory objects (mapped views and open handles or descriptors of
// them). Counted in this process only, so tests that make shared memory in
// other processes at the same time cannot disturb the count. Linux's count
// is support/posix/ (the engine's tests run on Linux only).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex_godot::testing {

std::size_t threads_running();
// The system's ids of this process's threads but its first (whose id is the
// process's own).
std::vector<std::uint32_t> other_thread_ids();

std::size_t shared_objects_held();

}  // namespace korvex_godot::testing
