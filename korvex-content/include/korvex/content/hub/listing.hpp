// What the lists of hub packages are made from: the one order of version
// texts, the newest entry of each package of an index, and the packages that
// offer routers for a game.
//
//   for (const HubPackage* entry : hub::community_routers(index, app_id, "game.exe", "my.router")) ...
//   if (hub::version_is_newer("1.10", "1.9")) ...           // true
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvex/content/hub/index.hpp"

namespace korvex_content::hub {

// True when version `a` is newer than `b`. Both split at ".", "-" and "+"
// into parts; a part is the number its leading digits make (0 without digits,
// or when they overflow 64 bits) and the text after them. Parts compare
// pairwise, numbers first, then texts byte for byte; when all pairs of the
// shorter list are equal, the longer list is newer. So 1.10 > 1.9,
// 1.0rc2 > 1.0rc10 and 1.0.0-beta > 1.0.0.
bool version_is_newer(std::string_view a, std::string_view b);

// One entry per package id (compared byte for byte): the newest version, the
// earlier entry on equal versions, in the order the ids first appear. The
// references point into `index`.
std::vector<const HubPackage*> newest_per_id(const HubIndex& index);

// The newest entries that carry routers for a game, known by its Steam app id
// or by its executable's name (lower-cased, then compared with `games` byte
// for byte), leaving out a package whose only router is `router_id`, the one
// the game has already.
std::vector<const HubPackage*> community_routers(const HubIndex& index, std::optional<std::uint32_t> steam_app,
                                                 std::string_view exe_name, std::string_view router_id);

}  // namespace korvex_content::hub
