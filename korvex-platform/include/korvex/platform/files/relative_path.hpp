// Relative paths written by others (a block's docs, a content list's picture
// pattern with an id from a game's files) that must stay inside the folder
// they are joined to.
//
//   if (!files::stays_inside(relative)) return std::nullopt;   // never joined
#pragma once

#include <string_view>

namespace korvex_platform::files {

// Whether a relative path stays inside the folder it is joined to: no root,
// no drive or stream (":"), no ".." part. Both separators count, as on
// Windows. The empty path is the folder itself.
bool stays_inside(std::string_view path);

}  // namespace korvex_platform::files
