// Test support: a chunk run in a bare Lua state with Lua's own libraries and
// in an addon, each giving the one line the chunk logs, so that a test can
// hold the guarded library to Lua's.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "../lib/runtime_harness.hpp"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace korvex_lua_test {

// The bare state's log: keeps the one line.
inline int keep_line(lua_State* L) {
  auto* line = static_cast<std::string*>(lua_touserdata(L, lua_upvalueindex(1)));
  std::size_t size = 0;
  const char* text = luaL_checklstring(L, 1, &size);
  line->assign(text, size);
  return 0;
}

// The line the chunk logs in a bare state, or "(failed) " and its error.
inline std::string run_bare(const std::string& text) {
  lua_State* L = luaL_newstate();
  const std::pair<const char*, lua_CFunction> libraries[] = {
      {LUA_GNAME, luaopen_base},       {LUA_STRLIBNAME, luaopen_string}, {LUA_TABLIBNAME, luaopen_table},
      {LUA_UTF8LIBNAME, luaopen_utf8}, {LUA_OSLIBNAME, luaopen_os},      {LUA_MATHLIBNAME, luaopen_math}};
  for (const auto& [name, open] : libraries) {
    luaL_requiref(L, name, open, 1);
    lua_pop(L, 1);
  }
  std::string line = "(nothing logged)";
  lua_pushlightuserdata(L, &line);
  lua_pushcclosure(L, keep_line, 1);
  lua_setglobal(L, "log");
  if (luaL_loadbufferx(L, text.data(), text.size(), "@a.lua", "t") != LUA_OK || lua_pcall(L, 0, 0, 0) != LUA_OK)
    line = std::string("(failed) ") + lua_tostring(L, -1);
  lua_close(L);
  return line;
}

// The line the chunk logs as the addon "a.lua", or all it logged.
inline std::string run_guarded(const std::string& text) {
  korvex_lua::AddonRuntime runtime("", roomy_limits());
  with_addon(runtime, text);
  const auto log = texts(runtime.take_log());
  return log.size() == 2 ? log[0] : testing::PrintToString(log);
}

}  // namespace korvex_lua_test
