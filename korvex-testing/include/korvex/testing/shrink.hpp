// A hostile peer's move for tests: cut a shared-memory object short while
// others have it mapped, as any process that can open a POSIX object may.
// Windows sections keep their size for as long as a view is mapped, so there
// the call fails with a text saying so and the tests that need it skip.
#pragma once

#include <cstdint>
#include <string>

#include "korvex/result.hpp"

namespace korvex_testing {

// Sets the size of the POSIX shared-memory object `posix_name` (the "/..."
// form of a mapping's name) to `size` bytes; the error text on failure.
korvex::Result<void, std::string> shrink_shared_memory(const std::string& posix_name, std::uint64_t size);

}  // namespace korvex_testing
