// Links a test plants in a folder, the way a player or a hostile package
// would: a link to a folder (a symbolic link on Linux, a junction on
// Windows) and a link to a file (a symbolic link). The error says why the
// system made none (wine makes neither), and the test skips with it.
//
//   if (auto made = korvex_testing::folder_link(game / "Mods", outside); !made) GTEST_SKIP() << made.error();
#pragma once

#include <filesystem>
#include <string>

#include "korvex/result.hpp"

namespace korvex_testing {

// `link` made to lead to the folder `target` (an absolute path).
korvex::Result<void, std::string> folder_link(const std::filesystem::path& link, const std::filesystem::path& target);
// `link` made to lead to the file `target`, which need not exist.
korvex::Result<void, std::string> file_link(const std::filesystem::path& link, const std::filesystem::path& target);

}  // namespace korvex_testing
