// Differential fuzzing of the router script check's Lua parser against Lua
// 5.4's own loader (luaL_loadbuffer, the same Lua that runs addons): a text
// Lua loads must give no error, a text it refuses at least one, and the first
// error must stand on the line Lua names with Lua's own words. Lua counts the
// registers of each function and the length of loop jumps, which the parser
// does not: a refusal for those alone is let pass. After the comparison the
// parser reads the text again with a cap of three errors, which must give
// the first three of the full list.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "korvex/tooling/lua_check/lua_parser.hpp"
#include "lauxlib.h"
#include "lua.h"

namespace {

using korvex_tooling::lua_check::parse_lua;

[[noreturn]] void fail(std::string_view what, std::string_view lua, std::string_view ours) {
  std::fprintf(stderr, "%.*s\n  lua:  %.*s\n  ours: %.*s\n", static_cast<int>(what.size()), what.data(),
               static_cast<int>(lua.size()), lua.data(), static_cast<int>(ours.size()), ours.data());
  std::abort();
}

bool not_followed(std::string_view message) {
  return message.find("function or expression needs too many registers") != std::string_view::npos ||
         message.find("control structure too long") != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // A text that starts with ESC is a precompiled chunk to Lua's loader.
  if (!text.empty() && text[0] == '\x1b') return 0;
  static lua_State* const L = luaL_newstate();
  const int status = luaL_loadbuffer(L, text.data(), text.size(), "=s");
  const std::string lua_message = status == LUA_OK ? std::string() : std::string(lua_tostring(L, -1));
  lua_settop(L, 0);
  const auto ours = parse_lua(text);
  const std::string our_first = ours.empty() ? std::string() : std::to_string(ours[0].line) + ": " + ours[0].message;
  if (status == LUA_OK) {
    if (!ours.empty()) fail("Lua loads it, the parser refuses it", "ok", our_first);
  } else if (status == LUA_ERRSYNTAX && !not_followed(lua_message)) {
    if (ours.empty()) {
      fail("Lua refuses it, the parser loads it", lua_message, "ok");
    } else if (lua_message.rfind("s:", 0) == 0) {
      // "s:LINE: message"
      if (lua_message != "s:" + our_first) fail("the first error differs", lua_message, our_first);
    } else if (lua_message != ours[0].message) {
      fail("the first error differs", lua_message, our_first);
    }
  }
  const auto capped = parse_lua(text, 3);
  const std::size_t expect = ours.size() < 3 ? ours.size() : 3;
  if (capped.size() != expect) fail("a cap of three", std::to_string(expect), std::to_string(capped.size()));
  for (std::size_t i = 0; i < expect; ++i)
    if (!(capped[i] == ours[i])) fail("a cap of three", ours[i].message, capped[i].message);
  return 0;
}
