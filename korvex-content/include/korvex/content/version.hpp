// The one order of version texts, which packages, hubs and roll-backs share.
//
//   if (version_is_newer("1.10", "1.9")) ...  // true
#pragma once

#include <string_view>

namespace korvex_content {

// True when version `a` is newer than `b`. Both split at ".", "-" and "+"
// into parts; a part is the number its leading digits make (0 without digits,
// or when they overflow 64 bits) and the text after them. Parts compare
// pairwise, numbers first, then texts byte for byte; when all pairs of the
// shorter list are equal, the longer list is newer. So 1.10 > 1.9,
// 1.0rc2 > 1.0rc10 and 1.0.0-beta > 1.0.0.
bool version_is_newer(std::string_view a, std::string_view b);

}  // namespace korvex_content
