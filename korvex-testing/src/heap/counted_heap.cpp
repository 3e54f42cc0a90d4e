// The counting operator new and delete of korvex_testing_counted_heap. Every
// block carries a header in front with its size, so that a delete without a
// size (and the aligned forms) still knows what it gives back, and the
// address malloc gave, which an aligned block moved up from.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "korvex/testing/counted_heap.hpp"

namespace {

// Counts the sizes asked for, without the header and the alignment's padding.
std::atomic<std::size_t> g_live{0};
std::atomic<std::size_t> g_peak{0};

constexpr std::size_t BASIC_ALIGNMENT = alignof(std::max_align_t);
constexpr std::size_t HEADER = sizeof(std::size_t) + sizeof(void*);

// Returns null, with both counters untouched, when the size would overflow or malloc fails. The
// smallest alignment is raised to the basic one, which also keeps the two header words in front of
// the block aligned.
void* take(std::size_t size, std::size_t alignment) noexcept {
  if (alignment < BASIC_ALIGNMENT) alignment = BASIC_ALIGNMENT;
  // Room for the header (the size and the address malloc gave) and for
  // moving the block up to its alignment.
  const std::size_t extra = HEADER + alignment;
  // Without this, size + extra could wrap round to a small number, and malloc would give a block
  // far shorter than asked for.
  if (size > SIZE_MAX - extra) return nullptr;
  auto* raw = static_cast<unsigned char*>(std::malloc(size + extra));
  if (!raw) return nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(raw) + HEADER;
  // Rounds up to the next multiple, which this mask does only for powers of two. With a header of
  // 16, an alignment of 64 and raw at 0x1010: 0x1020 after the header, 0x105f after adding 63,
  // 0x1040 once masked.
  address = (address + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
  auto* block = reinterpret_cast<unsigned char*>(address);
  // The size lies in the word just before the block and malloc's address in the word before that;
  // give_back reads them at the same places.
  reinterpret_cast<std::size_t*>(block)[-1] = size;
  reinterpret_cast<void**>(block)[-2] = raw;
  const std::size_t live = g_live.fetch_add(size) + size;
  std::size_t peak = g_peak.load();
  // A failed exchange loads the current peak into `peak`, so the loop ends as soon as this
  // thread's figure is stored or another thread has stored one at least as high.
  while (live > peak && !g_peak.compare_exchange_weak(peak, live)) {
  }
  return block;
}

// Takes the size from the header, so the sized and aligned deletes can ignore their arguments. The
// header is read before the free, as it lies in the memory given back, and free gets malloc's
// address, not the block's.
void give_back(void* pointer) noexcept {
  if (!pointer) return;
  auto* block = static_cast<unsigned char*>(pointer);
  g_live.fetch_sub(reinterpret_cast<std::size_t*>(block)[-1]);
  std::free(reinterpret_cast<void**>(block)[-2]);
}

// A size of zero is taken, and counted, as one byte; the nothrow forms below do the same but
// return null where this throws.
void* take_or_throw(std::size_t size, std::size_t alignment) {
  if (void* block = take(size == 0 ? 1 : size, alignment)) return block;
  throw std::bad_alloc();
}

}  // namespace

namespace korvex_testing::counted_heap {

std::size_t live_bytes() noexcept { return g_live.load(); }
std::size_t peak_bytes() noexcept { return g_peak.load(); }
// The peak restarts from what is live now, not from zero, so the growth of a piece of work is
// peak_bytes() after it less live_bytes() before it.
void reset_peak() noexcept { g_peak.store(g_live.load()); }

}  // namespace korvex_testing::counted_heap

void* operator new(std::size_t size) { return take_or_throw(size, BASIC_ALIGNMENT); }
void* operator new[](std::size_t size) { return take_or_throw(size, BASIC_ALIGNMENT); }
void* operator new(std::size_t size, std::align_val_t alignment) {
  return take_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
  return take_or_throw(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return take(size ? size : 1, BASIC_ALIGNMENT); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return take(size ? size : 1, BASIC_ALIGNMENT);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return take(size ? size : 1, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
  return take(size ? size : 1, static_cast<std::size_t>(alignment));
}

void operator delete(void* pointer) noexcept { give_back(pointer); }
void operator delete[](void* pointer) noexcept { give_back(pointer); }
void operator delete(void* pointer, std::size_t) noexcept { give_back(pointer); }
void operator delete[](void* pointer, std::size_t) noexcept { give_back(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { give_back(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { give_back(pointer); }
void operator delete(void* pointer, std::size_t, std::align_val_t) noexcept { give_back(pointer); }
void operator delete[](void* pointer, std::size_t, std::align_val_t) noexcept { give_back(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { give_back(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { give_back(pointer); }
void operator delete(void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { give_back(pointer); }
void operator delete[](void* pointer, std::align_val_t, const std::nothrow_t&) noexcept { give_back(pointer); }
