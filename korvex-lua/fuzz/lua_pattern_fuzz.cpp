// The runtime's string.find, match, gmatch and gsub against Lua's own on
// the same random pattern, subject and replacement: the same values or the
// same error, byte for byte. The input is a header of four bytes (the
// function and its arguments' shape, a start position, the pattern's and
// the replacement's lengths), the pattern, the replacement and the subject.
// Patterns run to 511 bytes, long enough to hold the most pending choices
// and capture marks a match may have.
// The runtime's functions run with a budget of steps: a match that spends
// it stops, and Lua's own, which could run for hours on it, is not called.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../src/api/library.hpp"
#include "lualib.h"

namespace {

// Step checks a call may pass, STEP_BATCH steps each.
constexpr int BUDGET = 2000;
int g_budget = 0;

bool spend(lua_State*) { return --g_budget > 0; }

// What a call gave: its values, or its error.
std::string outcome(lua_State* L, int status, int base) {
  std::string out = status == LUA_OK ? "ok" : "error";
  for (int i = base; i <= lua_gettop(L); ++i) {
    out += '|';
    out += luaL_typename(L, i);
    out += ':';
    std::size_t size = 0;
    if (lua_type(L, i) == LUA_TSTRING || lua_type(L, i) == LUA_TNUMBER) {
      const char* text = lua_tolstring(L, i, &size);  // numbers turn into strings: only read here
      out.append(text, size);
    }
  }
  lua_settop(L, base - 1);
  return out;
}

// Calls `library`.`name` on the values from `first` to the top (left in
// place): for gmatch, every value the iterator gives until it ends.
std::string call(lua_State* L, const char* library, const char* name, int first) {
  const int args = lua_gettop(L) - first + 1;
  const int base = lua_gettop(L) + 1;
  lua_getglobal(L, library);
  lua_getfield(L, -1, name);
  lua_remove(L, -2);
  for (int i = 0; i < args; ++i) lua_pushvalue(L, first + i);
  g_budget = BUDGET;
  int status = lua_pcall(L, args, LUA_MULTRET, 0);
  if (status != LUA_OK || std::strcmp(name, "gmatch") != 0) return outcome(L, status, base);
  std::string all;
  for (;;) {
    lua_pushvalue(L, base);
    const int top = lua_gettop(L);
    status = lua_pcall(L, 0, LUA_MULTRET, 0);
    const bool done = status != LUA_OK || lua_isnoneornil(L, top);
    all += outcome(L, status, top) + ";";
    if (done) break;
  }
  lua_settop(L, base - 1);
  return all;
}

lua_State* make_state() {
  lua_State* L = luaL_newstate();
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
  lua_settop(L, 0);
  lua_newtable(L);
  lua_setglobal(L, "ours");
  korvex_lua::detail::set_pattern_functions(L, "ours", spend);
  // Replacements of gsub: a function of its captures, and a table.
  luaL_dostring(L, "count = function(...) local n = select('#', ...) if n > 1 then return n end return ... end");
  luaL_dostring(L, "keys = {a = 'A', b = false, ['1'] = 1, [1] = 'one', [2] = {}}");
  lua_settop(L, 0);
  return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static lua_State* L = make_state();
  if (size < 4) return 0;
  const int mode = data[0] % 8;
  const lua_Integer init = static_cast<std::int8_t>(data[1]) / 8;
  const std::size_t pattern_size = data[2] + ((data[0] & 0x80) ? 256 : 0);
  const std::size_t replacement_size = data[3] % 16;
  if (size < 4 + pattern_size + replacement_size) return 0;
  const auto* text = reinterpret_cast<const char*>(data) + 4;
  const std::size_t subject_size = std::min<std::size_t>(size - 4 - pattern_size - replacement_size, 256);

  lua_settop(L, 0);
  lua_pushlstring(L, text + pattern_size + replacement_size, subject_size);
  lua_pushlstring(L, text, pattern_size);
  const char* name = "find";
  switch (mode) {
    case 0: lua_pushinteger(L, init); break;
    case 1:
      lua_pushinteger(L, init);
      lua_pushboolean(L, 1);  // plain
      break;
    case 2:
      name = "match";
      lua_pushinteger(L, init);
      break;
    case 3:
      name = "gmatch";
      lua_pushinteger(L, init);
      break;
    case 4:
    case 5:
      name = "gsub";
      lua_pushlstring(L, text + pattern_size, replacement_size);
      if (mode == 5) lua_pushinteger(L, init);
      break;
    case 6:
      name = "gsub";
      lua_getglobal(L, "count");
      break;
    default:
      name = "gsub";
      lua_getglobal(L, "keys");
      break;
  }
  const std::string ours = call(L, "ours", name, 1);
  if (ours.find(korvex_lua::detail::STOPPED) != std::string::npos) return 0;  // past the budget
  const std::string lua = call(L, "string", name, 1);
  if (ours != lua) {
    std::fprintf(stderr, "%s: ours %s\nLua's %s\n", name, ours.c_str(), lua.c_str());
    std::abort();
  }
  return 0;
}
