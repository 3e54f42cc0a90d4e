// What the hooking library asks of the system's memory manager: making a few
// bytes writable and putting their protection back, executable memory within
// 2 GB of an address, and telling the processor that code changed. One
// implementation per platform (win/, posix/).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace korvex_unreal::hooking::memory {

// The protection the bytes had, to put back; none when they can't be made
// writable (unmapped or locked memory), in which case nothing changed.
struct Protection {
  std::uint32_t value = 0;
};
std::optional<Protection> make_writable(void* address, std::size_t size, bool executable);
void restore(void* address, std::size_t size, Protection old);

// `size` bytes of readable, writable and executable memory whose every byte
// lies within 2 GB of `place`; null when there is none.
void* allocate_near(const void* place, std::size_t size);

void flush_instructions(void* address, std::size_t size);

}  // namespace korvex_unreal::hooking::memory
