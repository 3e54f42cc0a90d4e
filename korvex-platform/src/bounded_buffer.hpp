// Growing a buffer toward a cap: what a reader of a file or a body keeps while
// the bytes arrive. The capacity doubles as the bytes come, so that appending
// stays cheap, but never passes the cap, so the buffer never holds more room
// than the most it may be allowed to hold. A step that would pass half the cap
// goes to the cap at once: the bytes a move copies are then at most half the
// cap, so that the old buffer and the new one together never hold more than
// the cap, however the bytes were split as they came.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>

namespace korvex_platform {

// Makes room for `more` bytes after `buffer`'s size; the caller has checked
// that size + more stays within `cap`.
inline void reserve_within(std::string& buffer, std::size_t more, std::uint64_t cap) {
  const std::size_t needed = buffer.size() + more;
  if (needed <= buffer.capacity()) return;
  std::uint64_t room = std::max<std::uint64_t>({needed, std::uint64_t{buffer.capacity()} * 2, 4096});
  if (room > cap / 2) room = std::max<std::uint64_t>(cap, needed);
  // Into a new string: the library's own reserve may round a growth up to
  // twice the old capacity, past the cap.
  std::string grown;
  grown.reserve(static_cast<std::size_t>(room));
  grown.append(buffer);
  buffer.swap(grown);
}

}  // namespace korvex_platform
