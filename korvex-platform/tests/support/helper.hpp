// The tests' helper program, korvex_platform_child: the second process of the
// two-process tests, built beside the test program and started through
// korvex_testing's child process.
#pragma once

#include <string>
#include <vector>

#include "korvex/testing/child_process.hpp"

namespace korvex_platform::testing {

// The helper's file name (".exe" on Windows).
inline std::string helper_file_name() { return korvex_testing::program_file_name("korvex_platform_child"); }

// Starts the helper with `args`; it is killed and reaped when dropped.
inline korvex::Result<korvex_testing::ChildProcess, std::string> start_helper(const std::vector<std::string>& args) {
  return korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_platform_child"), args);
}

}  // namespace korvex_platform::testing
