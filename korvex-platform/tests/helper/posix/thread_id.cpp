// Linux: a thread's id is its task id, which kill() also takes for a pid.
#include <unistd.h>

#include "../thread_id.hpp"

namespace korvex_platform::testing {

std::uint32_t this_thread_id() { return static_cast<std::uint32_t>(::gettid()); }

}  // namespace korvex_platform::testing
