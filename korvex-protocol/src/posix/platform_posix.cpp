#include <sched.h>
#include <unistd.h>

#include "korvex/protocol/platform.hpp"

namespace korvex_protocol {

std::uint32_t current_process_id() noexcept { return static_cast<std::uint32_t>(getpid()); }

void yield_thread() noexcept { sched_yield(); }

}  // namespace korvex_protocol
