// The router script check: what would break a router's `router.lua` in a
// game's kit, found before the script gets there. Three kinds of problem:
// text Lua 5.4 can't read (the first three errors of the Lua parser), a
// `Game.` or `Router.` name the Router API doesn't have (with the closest
// name, or the whole list), and a `Router.block` call naming a block that
// `router.toml` doesn't declare. The Router API is one text of Lua type
// declarations (ROUTER_API_TYPES), from which the name lists are taken.
//
//   auto problems = lua_check::check_router_script(script, {"vein.world"});
//   for (auto& p : problems) print(p.line, p.text);   // empty: the script passes
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_tooling::lua_check {

// One problem of a router script, at a line counted from 1.
struct ApiProblem {
  std::uint64_t line = 0;
  std::string text;
  bool operator==(const ApiProblem&) const = default;
};

// The Router API for lua-language-server (shipped as docs/types/router-api.lua).
extern const std::string_view ROUTER_API_TYPES;

// The names of the Router API table `table` ("Game" or "Router"), sorted by
// byte order, without duplicates; empty for any other table.
std::vector<std::string> router_api_names(std::string_view table);

// The Levenshtein distance between two texts, over Unicode characters (an
// ill-formed byte counts as one character), case-sensitive.
std::size_t edit_distance(std::string_view from, std::string_view to);

// The candidate nearest to `name` by edit_distance (the first of the
// nearest), when it is at most `most` away; none otherwise. For a "did you
// mean" after a name that isn't known.
std::optional<std::string> closest_name(std::string_view name, std::span<const std::string> candidates,
                                        std::size_t most);

// The problems of `source` (the text of router.lua) for a router whose
// router.toml declares the blocks `block_ids`: the parse problems first, then
// the name and block problems in line order. Never fails.
std::vector<ApiProblem> check_router_script(std::string_view source, const std::vector<std::string>& block_ids);

}  // namespace korvex_tooling::lua_check
