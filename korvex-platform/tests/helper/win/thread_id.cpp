// Windows: thread ids are drawn from the pool process ids come from.
#include <windows.h>

#include "../thread_id.hpp"

namespace korvex_platform::testing {

std::uint32_t this_thread_id() { return static_cast<std::uint32_t>(::GetCurrentThreadId()); }

}  // namespace korvex_platform::testing
