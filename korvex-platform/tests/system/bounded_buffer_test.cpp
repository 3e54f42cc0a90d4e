// A buffer grown toward its cap, however the bytes arrive: its room never
// passes the cap, and no move copies more than half the cap, so that the old
// buffer and the new one never hold two caps' worth between them (an HTTP body
// whose first piece was not a power of two once doubled to just under the cap,
// then copied all of it into a second cap).
#include "bounded_buffer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

namespace {

constexpr std::uint64_t MIB = std::uint64_t{1} << 20;

TEST(BoundedBuffer, RoomStaysWithinTheCapAndMovesCopyAtMostHalfOfIt) {
  const std::uint64_t caps[] = {32 * MIB, 4 * MIB, 32 * MIB + 1, 3 * MIB - 7, 10000, 4096};
  // The first piece, then the size of every later one.
  const std::pair<std::size_t, std::size_t> arrivals[] = {{1, 16384},     {1000, 65536},  {4096, 4096}, {8000, 8000},
                                                          {12345, 16384}, {65536, 65536}, {3, 1}};
  for (const std::uint64_t cap : caps) {
    for (const auto& [first, then] : arrivals) {
      if (then == 1 && cap > 1 * MIB) continue;  // a byte at a time only up to small caps
      const std::string what =
          "cap " + std::to_string(cap) + ", pieces of " + std::to_string(first) + " then " + std::to_string(then);
      std::string buffer;
      std::size_t piece = first;
      std::size_t largest_move = 0;
      std::size_t most_room = 0;
      while (buffer.size() < cap) {
        const std::size_t more = std::min<std::uint64_t>(piece, cap - buffer.size());
        const std::size_t before = buffer.capacity();
        const std::size_t size = buffer.size();
        korvex_platform::reserve_within(buffer, more, cap);
        ASSERT_GE(buffer.capacity(), size + more) << what;
        if (buffer.capacity() != before) largest_move = std::max(largest_move, size);
        most_room = std::max(most_room, buffer.capacity());
        buffer.append(more, '#');
        piece = then;
      }
      EXPECT_LE(most_room, cap) << what;
      EXPECT_LE(largest_move, cap / 2) << what;
    }
  }
}

}  // namespace
