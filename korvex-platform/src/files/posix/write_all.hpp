// Linux: bytes written whole to a descriptor, for every writer of the files
// area (whole-file writes, appends, confined folders' new files).
#pragma once

#include <cerrno>
#include <cstddef>
#include <string_view>
#include <unistd.h>

namespace korvex_platform::posix {

// Writes all of `bytes`, again after an interrupted or short write: false on
// a failure, with errno saying why.
inline bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace korvex_platform::posix
