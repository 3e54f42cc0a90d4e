// Hashing for maps whose keys come from guests: SipHash-1-3 under a key drawn
// once per process, so that no guest can choose keys that share one bucket.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvex_base {

// The per-process SipHash key halves.
std::uint64_t process_hash_key0() noexcept;
std::uint64_t process_hash_key1() noexcept;

std::uint64_t keyed_hash_u64(std::uint64_t value) noexcept;
std::uint64_t keyed_hash_u64x2(std::uint64_t first, std::uint64_t second) noexcept;

struct KeyedU64Hash {
  std::size_t operator()(std::uint64_t value) const noexcept { return static_cast<std::size_t>(keyed_hash_u64(value)); }
};

}  // namespace korvex_base
