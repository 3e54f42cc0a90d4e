// The guarded library: what stands in front of the functions of Lua's own
// libraries that loop in C over lengths, ranges and formats a script
// chooses, where no hook fires. Lua's functions do the work; a guard sends a
// small input straight to Lua's function, short-cuts an input whose cost no
// memory limit bounds, and hands a long one to Lua's function a piece at a
// time with the time check (charge_step) between pieces. Pattern matching
// and sorting, which can't be cut into pieces, are our own code that counts
// its steps.
//
//   library.cpp         what the files share; the opening of all
//   library_pattern.cpp string.find, match, gmatch, gsub (on pattern.hpp's matcher)
//   library_table.cpp   table.insert, remove, concat, move, unpack (guards); sort
//   library_string.cpp  string.rep, format, upper, lower, reverse, utf8.char,
//                       utf8.len, tonumber (guards)
//   library_pack.cpp    string.pack, unpack, packsize (guards)
//   library_os.cpp      os.date (guard)
#pragma once

#include "state.hpp"

namespace korvex_lua::detail {

// Each puts its functions in the library table named, which is a global.
void open_guarded_patterns(lua_State* L);
void open_guarded_tables(lua_State* L);
void open_guarded_strings(lua_State* L);
void open_guarded_pack(lua_State* L);
void open_guarded_date(lua_State* L);

// A library function's check between two steps of its work: true to go on,
// false to stop the call with "stopped by Korvex: ran too long"; it may
// raise instead. The runtime's is charge_step.
using GoOn = bool (*)(lua_State* L);

// Sets find, match, gmatch and gsub in the global table `library`, each
// asking `go_on` between steps (open_guarded_patterns: the runtime's check
// in the table string).
void set_pattern_functions(lua_State* L, const char* library, GoOn go_on);

// Sets the functions of `functions` (ending with a null name) in the global
// library table `library`.
void set_library_functions(lua_State* L, const char* library, const luaL_Reg* functions);

// Puts `guard` in the place of `library`.`name`, with Lua's own function as
// its upvalue 1 and the function `library`.`helper` (when named) as its
// upvalue 2.
void guard_library_function(lua_State* L, const char* library, const char* name, lua_CFunction guard,
                            const char* helper = nullptr);

// Runs Lua's own function (upvalue 1 of the guard) on the guard's stack frame,
// as if the script had called it: its errors name the function as the script
// called it and carry the script's line.
inline int run_original(lua_State* L) { return lua_tocfunction(L, lua_upvalueindex(1))(L); }

// For string.format and string.pack, whose format takes the values after
// it: adds to `b` what Lua's function makes of the format piece at the top of
// the stack (popped) with the `values` values after the first `used` of the
// `top` - 1 the script gave (from index 2 on; the buffer lies above them),
// less its first `skip` bytes. In a protected call; should it fail, the
// piece runs again on the guard's frame, after `used` items `filler` that
// take a value each and add nothing, so that Lua raises its own error with
// the argument's number, where the script called.
void add_piece(lua_State* L, luaL_Buffer& b, int used, int values, int top, const char* filler, std::size_t skip = 0);

// A position of a string argument as Lua's string library reads it: negative
// counts back from the end, and the result is clipped to 1 and up.
std::size_t start_index(lua_Integer pos, std::size_t len);

}  // namespace korvex_lua::detail
