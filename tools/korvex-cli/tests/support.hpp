// What korvex_cli's tests share: running a command line in-process, and the
// helper program korvex_cli_child started as a second process.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/testing/child_process.hpp"

namespace korvex_cli::test_support {

struct Ran {
  int code = -1;
  std::string out;
  std::string err;
};

inline Ran run(const std::vector<std::string>& args) {
  std::ostringstream out;
  std::ostringstream err;
  Ran result;
  result.code = cli_main(args, out, err);
  result.out = out.str();
  result.err = err.str();
  return result;
}

// The helper's file name (".exe" on Windows): what a TARGET word names it by.
inline std::string helper_exe_name() { return korvex_testing::program_file_name("korvex_cli_child"); }

inline korvex::Result<korvex_testing::ChildProcess, std::string> start_helper(const std::vector<std::string>& args) {
  return korvex_testing::ChildProcess::start(korvex_testing::sibling_program("korvex_cli_child"), args);
}

}  // namespace korvex_cli::test_support
