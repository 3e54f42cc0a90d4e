// What a test plants where a program reads or writes a file, the way a
// careless or hostile hand would: a pipe (a FIFO) and a device (a private
// copy of the null device's node, so that nothing the program under test does
// can reach the system's own). The error says why the system made none
// (Windows has no such names a test can make; a device needs the right to
// make one), and the test skips with it.
//
//   if (auto made = korvex_testing::make_device(folder / "out.korvex"); !made) GTEST_SKIP() << made.error();
#pragma once

#include <filesystem>
#include <string>

#include "korvex/result.hpp"

namespace korvex_testing {

korvex::Result<void, std::string> make_pipe(const std::filesystem::path& path);
korvex::Result<void, std::string> make_device(const std::filesystem::path& path);

}  // namespace korvex_testing
