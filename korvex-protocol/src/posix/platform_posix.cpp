// Linux: giving up the thread's time slice.
#include <sched.h>
#include <unistd.h>

#include "korvex/protocol/platform.hpp"

namespace korvex_protocol {

void yield_thread() noexcept { sched_yield(); }

}  // namespace korvex_protocol
