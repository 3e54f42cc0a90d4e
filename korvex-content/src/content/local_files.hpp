// What the content operations ask of the files at a destination: whether
// anything stands there.
#pragma once

#include <filesystem>

namespace korvex_content::content {

// True when something (a file, a folder, a link, even a broken one) stands at
// `path`, or when the system can't say (a folder that can't be looked into).
bool something_at(const std::filesystem::path& path);

}  // namespace korvex_content::content
