// Scratch folders: a fresh empty folder under the system's temporary folder
// for each call, so that tests of one run never meet each other's files.
#pragma once

#include <filesystem>
#include <string>

namespace korvex_testing {

// A fresh empty folder of this test run, ending in `name`.
std::filesystem::path scratch_folder(const std::string& name);

}  // namespace korvex_testing
