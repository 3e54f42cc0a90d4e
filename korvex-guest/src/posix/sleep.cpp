// Linux: a sleep of the asked duration, resumed after signals.
#include <time.h>

#include <cerrno>

#include "korvex/guest/guest.hpp"

namespace korvex_guest {

void precise_sleep(Clock::duration duration) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
  if (ns <= 0) return;
  timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace korvex_guest
