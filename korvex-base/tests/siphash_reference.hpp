// The reference inputs of the SipHash tests: the key 00 01 .. 0f and messages
// of counting bytes, as the published test vectors use them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace korvex_base::testing {

// The reference key as its two little-endian halves.
inline constexpr std::uint64_t KEY0 = 0x0706050403020100ULL;
inline constexpr std::uint64_t KEY1 = 0x0f0e0d0c0b0a0908ULL;

// The message 00 01 02 .. of `n` bytes.
inline std::vector<std::byte> counting_bytes(std::size_t n) {
  std::vector<std::byte> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = std::byte(i);
  return bytes;
}

}  // namespace korvex_base::testing
