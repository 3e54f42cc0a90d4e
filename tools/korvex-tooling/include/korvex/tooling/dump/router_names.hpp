// The names a router uses, looked up in a game's newer object dump: the map
// and player class of each block's bind table, the classes, field paths and
// spawn assets of its entity rules, and the Blueprint classes and game
// functions its router.lua mentions. A name that is gone, or that the
// comparison of the two dumps saw renamed or moved, is one finding, with the
// name to use instead when the comparison knows it.
//
//   auto findings = check_router_against_dump(manifest, script, new_dump, diff);
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvex/tooling/dump/object_dump.hpp"
#include "korvex/core/manifest/records.hpp"

namespace korvex_tooling::dump {

struct MissingName {
  std::string where;        // "<block> bind.map", "<block> bind.entity[0].health", "router.lua:12"
  std::string name;         // as the router writes it
  std::string replacement;  // empty when none is known
  bool operator==(const MissingName&) const = default;
};

std::vector<MissingName> check_router_against_dump(const korvex_core::manifest::RouterManifest& router,
                                                   std::string_view script, const ObjectDump& new_dump,
                                                   const DumpDiff& diff);

}  // namespace korvex_tooling::dump
