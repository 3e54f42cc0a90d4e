// What the content operations ask of the files at a destination: whether
// anything stands there.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace korvex_content::content {

// True when something (a file, a folder, a link, even a broken one) stands at
// `path`, or when the system can't say (a folder that can't be looked into);
// `failed`, when given, then gets the system's reason ("{path}: {why}"),
// unless it holds one already.
bool something_at(const std::filesystem::path& path, std::optional<std::string>* failed = nullptr);

}  // namespace korvex_content::content
