// The Lua 5.4 source parser of the router script check. It reads a chunk as
// Lua 5.4's own loader does and goes on after an error: an error abandons the
// statement it stands in, the parser skips to the next statement start and
// reads on, so one pass gives every error in source order. The first error is
// the one Lua 5.4 would report, on the line Lua names and worded as Lua words
// it ("'end' expected (to close 'function' at line 3) near <eof>"), and a text
// Lua loads gives none: the compile-time refusals (a goto without a visible
// label, a label defined twice, assigning to a <const> or <close> local, the
// limits on locals, upvalues and nesting) are checked too. Nesting is capped
// where Lua caps it, so no input can run the parser out of stack.
//
//   auto errors = lua_check::parse_lua(text, 3);  // the first three at most
//   for (auto& e : errors) print(e.line, e.message);
//
// Two of Lua's limits are not followed: the 255 registers of one function or
// expression (that needs Lua's own code generator) and the length of a jump
// in a loop of more than 131 071 instructions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_tooling::lua_check {

struct LuaSyntaxError {
  std::uint64_t line = 0;  // the line Lua 5.4 names, counted from 1
  std::string message;     // Lua's own words, without the chunk name
  bool operator==(const LuaSyntaxError&) const = default;
};

// Lua's cap on nested statements and expressions of one chunk (its C levels).
inline constexpr int LUA_MAX_NESTING = 200;

// The errors of `source` as a Lua 5.4 chunk, in source order; at most
// `max_errors` (the parser stops there). Empty when Lua 5.4 loads it.
std::vector<LuaSyntaxError> parse_lua(std::string_view source,
                                      std::size_t max_errors = std::numeric_limits<std::size_t>::max());

}  // namespace korvex_tooling::lua_check
