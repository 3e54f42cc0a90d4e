// The runtime's string.pack, unpack and packsize against Lua's own on the
// same random format and arguments: the same values or the same error. A
// format longer than a piece goes through the runtime's piecewise path,
// whose carrying of byte order, alignment and position between pieces is
// what this holds to Lua's.
//
// The input is a header of two bytes (the function, and unpack's start
// position or how many values pack lacks), the format up to a zero byte,
// then the data: unpack's subject, or pack's values (each byte a small
// integer). Short formats are repeated to reach the piecewise path: the
// header's high bits give the repeat count. Both run in one state whose
// allocator has a limit, so that a format asking for gigabytes fails alike
// for both (an addon's state has its memory limit too).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../src/api/library.hpp"
#include "lualib.h"

namespace {

using korvex_lua::detail::Context;

constexpr std::size_t MEMORY_LIMIT = 32u << 20;
constexpr int MAX_VALUES = 3000;
// Six pieces and more: enough to carry settings and positions between them.
constexpr std::size_t MAX_FORMAT = 6 * 4096 + 64;
std::size_t g_used = 0;

void* limited_alloc(void*, void* block, std::size_t old_size, std::size_t new_size) {
  if (block == nullptr) old_size = 0;
  if (new_size == 0) {
    std::free(block);
    g_used -= old_size;
    return nullptr;
  }
  if (new_size > old_size && g_used + (new_size - old_size) > MEMORY_LIMIT) return nullptr;
  void* moved = std::realloc(block, new_size);
  if (moved != nullptr) g_used = g_used - old_size + new_size;
  return moved;
}

// The call's outcome: its values (strings byte for byte), or "error" and the
// message.
std::string outcome(lua_State* L, int status) {
  std::string out = status == LUA_OK ? "ok" : "error " + std::to_string(status);
  if (status != LUA_OK) {
    const char* message = lua_tostring(L, -1);
    out += ": ";
    out += message != nullptr ? message : "(no text)";
    lua_pop(L, 1);
    return out;
  }
  const lua_Integer n = luaL_len(L, -1);
  for (lua_Integer i = 1; i <= n; ++i) {
    lua_geti(L, -1, i);
    std::size_t size = 0;
    const int type = lua_type(L, -1);
    const char* text = lua_isinteger(L, -1) ? nullptr : lua_tolstring(L, -1, &size);
    out += ";" + std::string(lua_typename(L, type)) + ":";
    if (text != nullptr) {
      out.append(text, size);
    } else {
      out += std::to_string(lua_tointeger(L, -1));
    }
    lua_pop(L, 1);
  }
  lua_pop(L, 1);
  return out;
}

lua_State* make_state(Context& context) {
  lua_State* L = lua_newstate(limited_alloc, nullptr);
  *static_cast<Context**>(lua_getextraspace(L)) = &context;
  luaL_requiref(L, LUA_GNAME, luaopen_base, 1);
  luaL_requiref(L, LUA_STRLIBNAME, luaopen_string, 1);
  lua_settop(L, 0);
  // Lua's own functions, kept before the guards take their places.
  luaL_dostring(L, "lua = {pack = string.pack, unpack = string.unpack, packsize = string.packsize}");
  korvex_lua::detail::open_guarded_pack(L);
  // Called from Lua, so that an error names the function alike for both.
  luaL_dostring(L, "call = function(f, ...) local all = {f(...)} return all end");
  lua_settop(L, 0);
  return L;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Context context;
  static lua_State* L = make_state(context);
  if (size < 2) return 0;
  const char* names[] = {"pack", "unpack", "packsize"};
  const char* name = names[(data[0] & 0x3) % 3];
  const int repeat = 1 + (data[0] >> 2) * 64;
  const auto* rest = reinterpret_cast<const char*>(data) + 2;
  const std::size_t rest_size = size - 2;
  const void* zero = std::memchr(rest, 0, rest_size);
  const std::size_t format_size = zero ? static_cast<const char*>(zero) - rest : rest_size;
  if (format_size == 0) return 0;
  std::string format;
  for (int i = 0; i < repeat && format.size() < MAX_FORMAT; ++i) format.append(rest, format_size);
  const char* body = rest + format_size + (zero ? 1 : 0);
  const std::size_t body_size = rest_size - format_size - (zero ? 1 : 0);

  std::string results[2];
  const char* tables[] = {"string", "lua"};
  for (int which = 0; which < 2; ++which) {
    lua_settop(L, 0);
    if (!lua_checkstack(L, MAX_VALUES + 8)) return 0;
    lua_getglobal(L, "call");
    lua_getglobal(L, tables[which]);
    lua_getfield(L, -1, name);
    lua_remove(L, -2);
    lua_pushlstring(L, format.data(), format.size());
    int arguments = 2;
    if (std::strcmp(name, "unpack") == 0) {
      lua_pushlstring(L, body, body_size);
      lua_pushinteger(L, static_cast<std::int8_t>(data[1]));
      arguments += 2;
    } else if (std::strcmp(name, "pack") == 0) {
      // As many values as the format's options that take one, less a few
      // when the header says so; a value byte's high bit makes it a float.
      int wanted = 0;
      for (char c : format) wanted += std::strchr("bBhHlLjJTfndiIszc", c) != nullptr && c != '\0';
      wanted = std::max(0, std::min(wanted, MAX_VALUES) - (data[1] & 0x3));
      for (int i = 0; i < wanted; ++i) {
        const std::uint8_t byte = body_size ? static_cast<std::uint8_t>(body[i % body_size]) : 1;
        if (byte & 0x80) {
          lua_pushnumber(L, (byte & 0x7F) / 4.0);
        } else {
          lua_pushinteger(L, byte);
        }
      }
      arguments += wanted;
    }
    results[which] = outcome(L, lua_pcall(L, arguments, 1, 0));
  }
  lua_settop(L, 0);
  if (results[0].find(korvex_lua::detail::STOPPED) != std::string::npos) return 0;
  if (results[0] != results[1]) {
    std::fprintf(stderr, "%s (format of %zu bytes)\nours  %.2000s\nLua's %.2000s\n", name, format.size(),
                 results[0].c_str(), results[1].c_str());
    std::abort();
  }
  return 0;
}
