// The stand-in tests' helper program, korvex_gpu_standin_child: the guest of
// the two-process tests, built beside the test program and started through
// korvex_testing's child process.
#pragma once

#include <string>
#include <vector>

#include "korvex/testing/child_process.hpp"

namespace korvex_platform::testing {

// Starts the helper with `args`; it is killed and reaped when dropped.
inline korvex::Result<korvex_testing::ChildProcess, std::string> start_gpu_helper(
    const std::vector<std::string>& args) {
  return korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_gpu_standin_child"), args);
}

}  // namespace korvex_platform::testing
