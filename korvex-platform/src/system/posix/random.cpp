// Linux: random bytes from getrandom, taken in pieces until the span is full.
#include "korvex/platform/system/random.hpp"

#include <cerrno>
#include <sys/random.h>

namespace korvex_platform {

korvex::Result<void, WindowsError> random_bytes(std::span<std::uint8_t> into) {
  std::size_t filled = 0;
  while (filled < into.size()) {
    const ssize_t got = getrandom(into.data() + filled, into.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return korvex::Err{last_error()};
    }
    filled += static_cast<std::size_t>(got);
  }
  return korvex::ok();
}

}  // namespace korvex_platform
