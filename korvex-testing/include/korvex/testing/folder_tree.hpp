// A folder's entries as they are, for a test to compare before and after what
// it runs: links are never followed and pipes and devices never read, so a
// test sees a link replaced as well as what lies behind it, and planting a
// pipe never makes the comparison wait.
//
//   const auto before = korvex_testing::folder_tree(outside);
//   ... run what must change nothing there ...
//   EXPECT_EQ(korvex_testing::folder_tree(outside), before);
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace korvex_testing {

// Every entry below `folder`, by its path relative to it (UTF-8, the
// system's separators): a file's bytes, "<dir>" for a folder, "<link>" for a
// link, "<special>" for anything else. Nothing for a folder that isn't there.
std::map<std::string, std::string> folder_tree(const std::filesystem::path& folder);

}  // namespace korvex_testing
