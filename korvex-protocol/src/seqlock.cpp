// The sequence lock of shared blocks: the writer's side (the sequence word
// made odd around the copy, then even again) and the copies in and out that
// both sides make as relaxed 64-bit words.
#include "korvex/protocol/seqlock.hpp"

#include <atomic>
#include <cstring>

#include "korvex/protocol/platform.hpp"

namespace korvex_protocol {
namespace {

// Block bytes move as relaxed 64-bit atomics: a torn copy is possible (and
// caught by the sequence word), a data race in the language's sense is not.
void copy_in(void* block, const void* value, std::size_t size) noexcept {
  auto* dst = static_cast<std::uint64_t*>(block);
  const auto* src = static_cast<const unsigned char*>(value);
  for (std::size_t i = 0; i < size / 8; ++i) {
    std::uint64_t word;
    std::memcpy(&word, src + i * 8, 8);
    std::atomic_ref<std::uint64_t>(dst[i]).store(word, std::memory_order_relaxed);
  }
}

void copy_out(const void* block, void* out, std::size_t size) noexcept {
  auto* src = static_cast<std::uint64_t*>(const_cast<void*>(block));
  auto* dst = static_cast<unsigned char*>(out);
  for (std::size_t i = 0; i < size / 8; ++i) {
    const std::uint64_t word = std::atomic_ref<std::uint64_t>(src[i]).load(std::memory_order_relaxed);
    std::memcpy(dst + i * 8, &word, 8);
  }
}

}  // namespace

void seqlock_write_bytes(std::uint64_t& sequence, void* block, const void* value, std::size_t size) noexcept {
  std::atomic_ref<std::uint64_t> word(sequence);
  const std::uint64_t s = word.load(std::memory_order_relaxed);
  word.store(s | 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  copy_in(block, value, size);
  word.store((s & ~std::uint64_t{1}) + 2, std::memory_order_release);
}

std::optional<std::uint64_t> seqlock_read_bytes(const std::uint64_t& sequence, const void* block, void* out,
                                                std::size_t size, SeqlockReadStats* stats) noexcept {
  std::atomic_ref<std::uint64_t> word(const_cast<std::uint64_t&>(sequence));
  SeqlockReadStats local;
  SeqlockReadStats& st = stats != nullptr ? *stats : local;
  st = {};
  for (std::uint32_t attempt = 1; attempt <= SEQLOCK_READ_TRIES; ++attempt) {
    st.tries = attempt;
    const std::uint64_t s = word.load(std::memory_order_acquire);
    if (s == 0) return std::nullopt;  // never written
    if ((s & 1) == 0) {
      copy_out(block, out, size);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (word.load(std::memory_order_relaxed) == s) return s;
    }
    if (attempt % SEQLOCK_YIELD_EVERY == 0) {
      ++st.yields;
      yield_thread();
    } else {
      spin_pause();
    }
  }
  return std::nullopt;
}

}  // namespace korvex_protocol
