// Windows: no process of the system is shown as a kernel thread.
#include "korvex/testing/kernel_thread.hpp"

namespace korvex_testing {

std::optional<std::uint32_t> a_kernel_thread() { return std::nullopt; }

}  // namespace korvex_testing
