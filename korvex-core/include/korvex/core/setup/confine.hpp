// Where a setup may write and copy from, judged first on the text of a path:
// "." and ".." are resolved and the path is compared part by part with a
// folder, by the rules of one system (so both can be tested anywhere).
//
//   lies_inside("C:\\Games\\X\\Mods\\..\\kit.dll", "c:/games/x", PathRules::windows)   // true
//   lies_inside("/games/x/../y", "/games/x", PathRules::posix)                          // false
//
// Windows rules: either separator; letters compared without case (A to Z
// only, so no two names Windows tells apart are ever taken as one); drives
// ("C:\"), drive-relative texts ("C:x"), rooted texts ("\x"), shares
// ("\\server\share\") and the "\\?\" and "\\.\" forms are roots of their own,
// and ".." never climbs above a root. Dots and blanks that Windows drops at
// the end of a name are dropped; a name made only of them, or one Windows
// opens as a device (CON, NUL, COM1, ...), can't be judged. POSIX rules: only
// "/" separates, case counts. A relative text that climbs above its start
// can't be judged either, and what can't be judged lies inside nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_core::setup {

enum class PathRules { windows, posix };

// The rules of the system this program runs on.
PathRules native_path_rules();

// Whether `path` names a root and no folder below it: "/", and by Windows
// rules a drive ("C:\", "C:"), a share ("\\server\share") or a root of
// the "\\?\" forms, also when ".." climbs back to it.
bool is_root(std::string_view path, PathRules rules);

// Whether `path` is `folder` or lies below it. An empty folder holds nothing.
bool lies_inside(std::string_view path, std::string_view folder, PathRules rules);

// The parts of `path` below `folder` ("." and ".." resolved on the text, the
// path's own spelling kept; none for the folder itself), or none where
// lies_inside says no. What the setup then walks down from the folder part
// by part, so that the path's text and the folders it reaches agree.
std::optional<std::vector<std::string>> parts_below(std::string_view path, std::string_view folder, PathRules rules);

// The same with every name below the folder as the text spells it, Windows
// rules or not: no dot or blank taken off its end and no device's name
// refused, for judging the names themselves (a path that names "Mods." or
// "CON" lies inside the folder here, while Windows would open "Mods" or the
// console). None where the path doesn't lie below the folder.
std::optional<std::vector<std::string>> written_parts_below(std::string_view path, std::string_view folder,
                                                            PathRules rules);

}  // namespace korvex_core::setup
