// Windows: the form of a path that the files area hands to the system's file
// calls, which no length limit binds: the full path behind "\\?\"
// ("\\?\C:\Games\X", "\\?\UNC\server\share\X"), which reaches as deep as the
// file system goes where the usual form stops at 260 characters. That form
// turns the system's own normalization off, so the path is first made full
// the way the system makes the usual form full (the working folder before a
// relative path, "/" made "\", "." and ".." taken out, a dot or a blank at a
// name's end dropped, a device's name made the device's path): the file
// reached is the one the usual form would reach. Messages keep the path as
// the caller gave it.
#pragma once

#include <filesystem>
#include <string>

namespace korvex_platform::platform {

// `path` in the long form; a path in the system's own namespaces already
// ("\\?\...", "\??\...") as it stands, and one the system can't make full as
// given (the call it goes to then fails as it would have).
std::wstring long_path(const std::filesystem::path& path);

// The long form `folder` (the result of long_path) with the one plain name
// `name` below it, taken as it stands.
std::wstring long_path_below(const std::wstring& folder, const std::filesystem::path& name);

}  // namespace korvex_platform::platform
