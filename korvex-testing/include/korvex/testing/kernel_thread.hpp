// A process of the system itself that no signal a program sends can stop or
// end, for the tests of the tools that refuse to pretend they did: on Linux a
// kernel thread (it shows in /proc with its own process id); Windows has none
// of these.
#pragma once

#include <cstdint>
#include <optional>

namespace korvex_testing {

// The id of a kernel thread the system shows; none where it shows none (a
// pid namespace of its own, Windows).
std::optional<std::uint32_t> a_kernel_thread();

}  // namespace korvex_testing
