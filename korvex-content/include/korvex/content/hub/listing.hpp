// What the lists of hub packages are made from: the newest entry of each
// package of an index (by the one order of versions, korvex/content/version.hpp),
// and the packages that offer routers for a game.
//
//   for (const HubPackage* entry : hub::community_routers(index, app_id, "game.exe", "my.router")) ...
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "korvex/content/hub/index.hpp"
#include "korvex/content/version.hpp"

namespace korvex_content::hub {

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
