// Any bytes as a router.toml for the kit: the chunk it makes must load and run
// in Lua; an error chunk gives nil and a text that begins "router.toml: ", and
// a table chunk holds exactly the TOML document (plus its game_id).
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "korvex/base/utf8.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/records/toml/value.hpp"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"
#include "manifest_lua.hpp"

namespace {

namespace toml = korvex_records::toml;

// The chunk built from the input is run in a fresh Lua state, and its result is compared with a
// separate parse of the same bytes. The comparison recurses through this function and same_table,
// each pushing one child, comparing it and popping it again, so the stack is level when they
// return. Any mismatch ends in abort, which the fuzzer records as a crash.
bool same(lua_State* state, int at, const toml::Value& value);

// `at` must be an absolute index: the key pushed here would shift what a negative one refers to.
std::size_t table_size(lua_State* state, int at) {
  std::size_t count = 0;
  lua_pushnil(state);
  while (lua_next(state, at) != 0) {
    ++count;
    // Drops the value but keeps the key, which lua_next needs to find the next entry.
    lua_pop(state, 1);
  }
  return count;
}

bool same_table(lua_State* state, int at, const toml::Table& table, std::string_view skip) {
  if (!lua_istable(state, at)) return false;
  std::size_t entries = 0;
  for (const auto& entry : table.entries()) {
    if (entry.key == skip) continue;
    ++entries;
    lua_pushlstring(state, entry.key.data(), entry.key.size());
    lua_rawget(state, at);
    const bool ok = same(state, lua_gettop(state), entry.value);
    lua_pop(state, 1);
    if (!ok) return false;
  }
  // The loop can't see keys that only Lua has, so the count catches them. The skipped key must
  // still be there: a document with a, b and game_id gives 2 entries and needs 3 in Lua, as does
  // one with just a and b.
  return table_size(state, at) == entries + (skip.empty() ? 0 : 1);
}

bool same(lua_State* state, int at, const toml::Value& value) {
  if (const auto* text = value.as_string()) {
    std::size_t length = 0;
    // The type is checked first because lua_tolstring would also accept a number, turning it into
    // a string in place.
    const char* bytes = lua_type(state, at) == LUA_TSTRING ? lua_tolstring(state, at, &length) : nullptr;
    return bytes && std::string_view(bytes, length) == *text;
  }
  if (const auto* integer = value.as_integer()) {
    const auto exact = integer->to_i64();
    if (!exact) return lua_type(state, at) == LUA_TNUMBER;  // beyond 64 bits Lua reads a float
    return lua_isinteger(state, at) && lua_tointeger(state, at) == *exact;
  }
  if (const auto* number = value.as_float()) {
    if (lua_type(state, at) != LUA_TNUMBER) return false;
    const double got = lua_tonumber(state, at);
    if (std::isnan(number->value)) return std::isnan(got);
    // 0.0 == -0.0 holds, so the sign is compared separately.
    return got == number->value && std::signbit(got) == std::signbit(number->value);
  }
  if (const auto* flag = value.as_boolean()) return lua_isboolean(state, at) && bool(lua_toboolean(state, at)) == *flag;
  if (const auto* when = value.as_date_time()) {
    std::size_t length = 0;
    const char* bytes = lua_type(state, at) == LUA_TSTRING ? lua_tolstring(state, at, &length) : nullptr;
    return bytes && std::string_view(bytes, length) == toml::format_date_time(*when, value.type());
  }
  if (const auto* array = value.as_array()) {
    // With the count equal to n and indexes 1 to n all matching, no other key can be present.
    if (!lua_istable(state, at) || table_size(state, at) != array->size()) return false;
    for (std::size_t i = 0; i < array->size(); ++i) {
      lua_rawgeti(state, at, lua_Integer(i + 1));
      const bool ok = same(state, lua_gettop(state), (*array)[i]);
      lua_pop(state, 1);
      if (!ok) return false;
    }
    return true;
  }
  if (const auto* table = value.as_table()) return same_table(state, at, *table, {});
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 1 << 16) return 0;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string chunk = korvex_unreal::toml_to_lua_chunk(bytes);
  lua_State* state = luaL_newstate();
  // Only math is opened, so a chunk that calls into another standard library fails in lua_pcall.
  luaL_requiref(state, LUA_MATHLIBNAME, luaopen_math, 1);
  lua_pop(state, 1);
  if (luaL_loadbuffer(state, chunk.data(), chunk.size(), "chunk") != LUA_OK) std::abort();
  // Asking for two results pads a missing one with nil, so -2 is the table or nil and -1 the error
  // text.
  if (lua_pcall(state, 0, 2, 0) != LUA_OK) std::abort();
  if (lua_isnil(state, -2)) {
    std::size_t length = 0;
    const char* text = lua_tolstring(state, -1, &length);
    if (!text || std::string(text, length).rfind("router.toml: ", 0) != 0) std::abort();
  } else {
    // The expected tree comes from the text after lossy UTF-8 repair, not from the raw bytes.
    auto tree = toml::parse(korvex_base::utf8::lossy(bytes));
    if (!tree || !same_table(state, lua_gettop(state) - 1, tree->root(), "game_id")) std::abort();
    lua_getfield(state, -2, "game_id");
    // Only the type of game_id is checked, since its value was left out of the comparison above.
    if (lua_type(state, -1) != LUA_TSTRING) std::abort();
  }
  lua_close(state);
  return 0;
}
