// Growing a buffer toward a cap: what a reader of a file or a body keeps while
// the bytes arrive. The capacity doubles as the bytes come, so that appending
// stays cheap, but never passes the cap, so the buffer never holds more room
// than the most it may be allowed to hold.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace korvex_win {

// Makes room for `more` bytes after `buffer`'s size; the caller has checked
// that size + more stays within `cap`.
inline void reserve_within(std::string& buffer, std::size_t more, std::uint64_t cap) {
  const std::size_t needed = buffer.size() + more;
  if (needed <= buffer.capacity()) return;
  const std::uint64_t doubled = std::max<std::uint64_t>(std::uint64_t{buffer.capacity()} * 2, 4096);
  buffer.reserve(static_cast<std::size_t>(std::max<std::uint64_t>(needed, std::min(doubled, cap))));
}

}  // namespace korvex_win
