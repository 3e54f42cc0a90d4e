// The entries of a folder as the file system lists them, for readers that
// take a folder as it comes and skip what they can't see.
#pragma once

#include <filesystem>
#include <vector>

namespace korvex_platform::files {

// The paths of the folder's entries in the file system's order; none when
// the folder can't be listed, and the listing ends at an entry that can't be read.
std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder);

}  // namespace korvex_platform::files
