// What a test needs of the machine it runs on that a test cannot make itself
// (a tool, a GPU, a display): without it the test is skipped with a line that
// names what is missing and why, except under CI (the CI variable set, as CI
// services set it), where the
// same line is a failure, so that CI cannot pass without the test having run.
#pragma once

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "korvex/testing/environment.hpp"

namespace korvex_testing {

// Whether this run is CI's: the CI variable is set and not empty.
inline bool in_ci() {
  const auto ci = read_variable("CI");
  return ci && !ci->empty();
}

// Where the Windows build's GPU tests get a Direct3D device on these machines.
inline constexpr std::string_view GPU_TESTS_NEED =
    "the GPU tests need a Direct3D device: under wine, Mesa's Vulkan and GL drivers (mesa-vulkan-drivers, "
    "libgl1-mesa-dri) and a display (xvfb-run)";

// "{what}; {why}".
inline std::string missing_line(std::string_view what, std::string_view why) {
  return std::string(what) + "; " + std::string(why);
}

}  // namespace korvex_testing

// Skips the test with `line`, or fails it under CI. Ends the test function.
#define KORVEX_SKIP_OUTSIDE_CI(line)                                          \
  do {                                                                        \
    const std::string korvex_missing_line_ = (line);                          \
    if (::korvex_testing::in_ci()) FAIL() << korvex_missing_line_ << " (CI)"; \
    GTEST_SKIP() << korvex_missing_line_;                                     \
  } while (0)
