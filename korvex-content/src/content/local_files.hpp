// What the content operations ask of the files at a destination: whether
// anything stands there, and a relative name from a package ("ui/panel.lua")
// joined below a folder through the checked join, part by part.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_content::content {

// True when something (a file, a folder, a link, even a broken one) stands at
// `path`, or when the system can't say (a folder that can't be looked into).
bool something_at(const std::filesystem::path& path);

// `base` joined with every "/"-separated part of `name`; the error is the
// checked join's sentence for the first part it refuses.
korvex::Result<std::filesystem::path, std::string> join_relative(const std::filesystem::path& base,
                                                                 std::string_view name);

}  // namespace korvex_content::content
