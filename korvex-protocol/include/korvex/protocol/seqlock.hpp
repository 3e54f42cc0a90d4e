// Sequence-locked blocks: one writing process, any number of readers, no lock
// shared between processes. The writer makes the block's sequence word odd,
// copies the block, and makes it even again, 2 higher than before; a reader
// copies the block between two equal even readings of the word.
//
//   seqlock_write(layout.camera_sequence, layout.camera, camera);
//   if (auto read = seqlock_read(layout.view_sequence, layout.view)) use(read->value);
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace korvex_protocol {

// A reader gives up after this many tries; it yields its thread on every 64th.
inline constexpr std::uint32_t SEQLOCK_READ_TRIES = 20000;
inline constexpr std::uint32_t SEQLOCK_YIELD_EVERY = 64;

template <class T>
struct Sequenced {
  T value;
  std::uint64_t sequence;
};

// What a read went through, for tests and statistics.
struct SeqlockReadStats {
  std::uint32_t tries = 0;
  std::uint32_t yields = 0;
};

// The untyped forms; `size` is a multiple of 8 and the block 8-byte aligned.
void seqlock_write_bytes(std::uint64_t& sequence, void* block, const void* value, std::size_t size) noexcept;
// The sequence word the copy was taken under, or none: never written (word 0,
// answered at once) or no stable copy within SEQLOCK_READ_TRIES tries.
std::optional<std::uint64_t> seqlock_read_bytes(const std::uint64_t& sequence, const void* block, void* out,
                                                std::size_t size, SeqlockReadStats* stats = nullptr) noexcept;

template <class T>
void seqlock_write(std::uint64_t& sequence, T& block, const T& value) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 8 == 0);
  seqlock_write_bytes(sequence, &block, &value, sizeof(T));
}

template <class T>
std::optional<Sequenced<T>> seqlock_read(const std::uint64_t& sequence, const T& block,
                                         SeqlockReadStats* stats = nullptr) noexcept {
  static_assert(std::is_trivially_copyable_v<T> && sizeof(T) % 8 == 0);
  Sequenced<T> out{};
  const auto s = seqlock_read_bytes(sequence, &block, &out.value, sizeof(T), stats);
  if (!s) return std::nullopt;
  out.sequence = *s;
  return out;
}

}  // namespace korvex_protocol
