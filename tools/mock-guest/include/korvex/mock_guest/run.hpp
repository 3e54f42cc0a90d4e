// The test guest's program: command line, start-up, the frame loop and its ends.
#pragma once
#include <span>
#include <string>

namespace korvex_mock_guest {

inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_STOPPED = 101;

// Runs the program with the arguments after the program path; answers the exit code.
int run_mock_guest(std::span<const std::string> args);

}  // namespace korvex_mock_guest
