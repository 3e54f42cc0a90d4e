// What the guarded library's files share (library.hpp): a string position
// as Lua reads it, the setting and guarding of library functions, the
// format pieces of string.format and string.pack; and the opening of the
// whole guarded library.
#include <algorithm>
#include <cstring>

#include "library.hpp"

namespace korvex_lua::detail {

std::size_t start_index(lua_Integer pos, std::size_t len) {
  if (pos > 0) return static_cast<std::size_t>(pos);
  if (pos == 0) return 1;
  if (pos < -static_cast<lua_Integer>(len)) return 1;
  return len + static_cast<std::size_t>(pos) + 1;
}

void set_library_functions(lua_State* L, const char* library, const luaL_Reg* functions) {
  lua_getglobal(L, library);
  luaL_setfuncs(L, functions, 0);
  lua_pop(L, 1);
}

void guard_library_function(lua_State* L, const char* library, const char* name, lua_CFunction guard,
                            const char* helper) {
  lua_getglobal(L, library);
  lua_getfield(L, -1, name);
  int upvalues = 1;
  if (helper) {
    lua_getfield(L, -2, helper);
    ++upvalues;
  }
  lua_pushcclosure(L, guard, upvalues);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

void add_piece(lua_State* L, luaL_Buffer& b, int used, int values, int top, const char* filler, std::size_t skip) {
  const int piece = lua_gettop(L);
  const int given = std::clamp(top - 1 - used, 0, values);
  luaL_checkstack(L, values + 4, nullptr);
  lua_pushvalue(L, lua_upvalueindex(1));
  lua_pushvalue(L, piece);
  for (int i = 0; i < given; ++i) lua_pushvalue(L, used + 2 + i);
  if (lua_pcall(L, 1 + given, 1, 0) != LUA_OK) {
    look_at_clock(L);  // a stop goes on
    lua_pop(L, 1);
    lua_pushvalue(L, 1);  // the whole format, put back after
    std::size_t piece_size = 0;
    const char* piece_text = lua_tolstring(L, piece, &piece_size);
    const std::size_t filler_size = std::strlen(filler);
    const std::size_t size = used * filler_size + piece_size;
    luaL_Buffer again;
    char* text = luaL_buffinitsize(L, &again, size);
    for (int i = 0; i < used; ++i) std::memcpy(text + i * filler_size, filler, filler_size);
    std::memcpy(text + used * filler_size, piece_text, piece_size);
    luaL_pushresultsize(&again, size);
    lua_replace(L, 1);
    for (int i = 0; i < used; ++i) {
      lua_pushliteral(L, "");
      lua_replace(L, 2 + i);
    }
    // With a value missing, the values must end where the script's do: the
    // run fails then, at the latest at the value missing.
    if (given < values) lua_settop(L, top);
    run_original(L);
    // It went through this time (a metamethod changed its mind).
    lua_rotate(L, -2, 1);
    lua_replace(L, 1);
  }
  if (skip > 0) {
    std::size_t size = 0;
    const char* text = lua_tolstring(L, -1, &size);
    lua_pushlstring(L, text + std::min(skip, size), size - std::min(skip, size));
    lua_remove(L, -2);
  }
  lua_remove(L, piece);
  luaL_addvalue(&b);
}

void open_guarded_library(lua_State* L) {
  open_guarded_patterns(L);
  open_guarded_tables(L);
  open_guarded_strings(L);
  open_guarded_pack(L);
  open_guarded_date(L);
}

}  // namespace korvex_lua::detail
