// The guarded library: the functions of Lua's own libraries that loop in C
// (over lengths, counts and formats a script chooses) replaced by our own
// code with Lua 5.4's semantics, which counts its steps (charge_step) and so
// stops at the guard's deadline within a small overrun, wherever it loops.
// What Lua calls back in a script (metamethods, comparison functions) runs
// under the interrupt as any other code.
//
//   library.cpp           string.find, match, gmatch, gsub; the opening of all
//   library_string.cpp    string.rep, upper, lower, reverse, char, format
//   library_pack.cpp      string.pack, unpack, packsize
//   library_table.cpp     table.insert, remove, concat, unpack, pack, move, sort
//   library_utf8.cpp      utf8.char, codepoint, len, offset, codes
//   library_os.cpp        os.date in pieces, tonumber with a base
#pragma once

#include "state.hpp"

namespace korvex_lua::detail {

// Each sets its functions in the library table named, which is a global.
void open_guarded_patterns(lua_State* L);
void open_guarded_strings(lua_State* L);
void open_guarded_pack(lua_State* L);
void open_guarded_tables(lua_State* L);
void open_guarded_utf8(lua_State* L);
void open_guarded_os_and_base(lua_State* L);

// Sets the functions of `functions` (ending with a null name) in the global
// library table `library`.
void set_library_functions(lua_State* L, const char* library, const luaL_Reg* functions);

// A position of a string argument as Lua's string library reads it: negative
// counts back from the end, and the result is clipped to 1 and up.
std::size_t start_index(lua_Integer pos, std::size_t len);

// Adds `size` bytes to the buffer a piece at a time, a step for each piece.
void add_bytes(lua_State* L, luaL_Buffer& b, const char* bytes, std::size_t size);

}  // namespace korvex_lua::detail
