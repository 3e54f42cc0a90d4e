// Any bytes as a router.toml for the kit: the chunk it makes must load in Lua
// and, when it is a table, run; an error chunk must give nil and a text that
// begins "router.toml: ".
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "manifest_lua.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string chunk =
      korvex_unreal::toml_to_lua_chunk(std::string_view(reinterpret_cast<const char*>(data), size));
  lua_State* state = luaL_newstate();
  luaL_requiref(state, LUA_MATHLIBNAME, luaopen_math, 1);
  lua_pop(state, 1);
  if (luaL_loadbuffer(state, chunk.data(), chunk.size(), "chunk") != LUA_OK) std::abort();
  if (lua_pcall(state, 0, 2, 0) != LUA_OK) std::abort();
  if (lua_isnil(state, -2)) {
    std::size_t length = 0;
    const char* text = lua_tolstring(state, -1, &length);
    if (!text || std::string(text, length).rfind("router.toml: ", 0) != 0) std::abort();
  } else if (!lua_istable(state, -2)) {
    std::abort();
  }
  lua_close(state);
  return 0;
}
