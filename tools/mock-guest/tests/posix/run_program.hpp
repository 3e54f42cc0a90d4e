// Runs the test guest as a real process and collects what it printed.
#pragma once
#include <string>
#include <vector>

namespace korvex_mock_guest::testing {

struct ProgramRun {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Runs mock_guest with `args` and waits for it to end.
ProgramRun run_program(const std::vector<std::string>& args);

// A path for a file of this test in a fresh temporary folder.
std::string temp_path(const std::string& name);

}  // namespace korvex_mock_guest::testing
