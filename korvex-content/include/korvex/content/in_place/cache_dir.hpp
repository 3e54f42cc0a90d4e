// Where the content lists read in place keep their cache: the folder
// cache/content of the user data folder. It is never the shared temporary
// folder, where another user could plant cache files; without a user data
// folder there is no cache (lists are then read in place every time).
//
//   if (auto folder = in_place::cache_dir()) share.push_back(*folder);
#pragma once

#include <filesystem>
#include <optional>

namespace korvex_content::in_place {

// The cache folder; none when this PC has no user data folder. Creates nothing.
std::optional<std::filesystem::path> cache_dir();

}  // namespace korvex_content::in_place
