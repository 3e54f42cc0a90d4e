// Pages for the tests and the benchmark of the hooking library: fake method
// tables live in them as the runtime's tables do, in read-only memory, and one
// kind of page reads but can never be made writable.
#pragma once

#include <cstddef>

namespace korvex_unreal::hooking::pages {

// Readable and writable pages, never released.
void* allocate(std::size_t size);
// Makes the pages that hold [address, address + size) read-only.
void make_read_only(void* address, std::size_t size);
// One page that reads (as zeros or other bytes) but can't be made writable:
// a read-only view of a file or section. Null when the system gives none.
void* locked_page();

}  // namespace korvex_unreal::hooking::pages
