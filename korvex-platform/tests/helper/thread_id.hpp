// The helper's one question of its own system: the id the system gives the
// calling thread (helper/posix/, helper/win/).
#pragma once

#include <cstdint>

namespace korvex_platform::testing {

std::uint32_t this_thread_id();

}  // namespace korvex_platform::testing
