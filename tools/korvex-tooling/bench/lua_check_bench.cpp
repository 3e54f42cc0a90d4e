// The router script check on a 1 MB router.lua (many functions that use the
// Router API, a few errors: a misspelt Game name, a syntax error, an
// undeclared block), beside Lua 5.4's own luaL_loadbuffer of the same text,
// measured in turns in the same run (aim: the check within 2x of Lua's
// loader). The parser alone is timed on the text without its errors too,
// which Lua loads whole.
//
//   build/release/tools/korvex-tooling/lua_check_bench
#include <cstdio>
#include <string>
#include <vector>

#include "korvex/tooling/lua_check/lua_parser.hpp"
#include "korvex/tooling/lua_check/router_check.hpp"
#include "korvex/testing/timing.hpp"
#include "lauxlib.h"
#include "lua.h"

namespace {

using korvex_testing::best_seconds_in_turns;
using korvex_tooling::lua_check::check_router_script;
using korvex_tooling::lua_check::parse_lua;

// Each timed call adds its result here; being volatile, it keeps the compiler from dropping the
// measured work.
volatile std::size_t g_sink = 0;

// Appends whole helpers until `size` is reached, so the text ends slightly past it and is never
// cut inside a function.
std::string router_script(std::size_t size, bool with_errors) {
  std::string text = "local Game, Router = Game, Router\nlocal M = {}\n";
  for (int i = 0; text.size() < size; ++i) {
    const std::string n = std::to_string(i);
    // A helper takes roughly 430 bytes, so 1 MB holds about 2400 of them and the errors begin some
    // four fifths of the way in. Lua's loader, which stops at the first syntax error, thus still
    // reads most of the text.
    const bool bad = with_errors && i >= 2000 && i % 100 == 0;
    text += "-- helper " + n + ": looks the object up and acts on it\n";
    text += "function M.helper_" + n + "(obj, args)\n";
    text += "  local p = Game." + std::string(bad ? "fnd" : "find") + "(\"PlayerController_" + n + "\")\n";
    text += "  if not Game.valid(p) then return nil end\n";
    text += "  local total = 0\n";
    text += "  for k, v in ipairs(args) do\n    total = total + v * " + n + " // 2\n  end\n";
    text += "  local t = { name = \"n" + n + "\", [1] = total, Game.get(obj, \"Health.Health\") }\n";
    text += "  while total > 10 do total = total - 3 end\n";
    text += std::string(bad ? "  Game.log(\"helper %d\", total\n" : "  Game.log(\"helper %d\", total)\n");
    text += "  return t\nend\n";
    // Blocks come at every 500th helper, so a misspelt one needs both conditions: i = 1500 is
    // still spelt right, i = 2000 is the first wrong one.
    if (i % 500 == 0)
      text += "Router.block \"" + std::string(bad ? "vein.wrld" : "vein.world") + "\" { enter = M.helper_" + n + " }\n";
  }
  return text + "return M\n";
}

}  // namespace

int main() {
  // The only declared block, which makes "vein.wrld" an undeclared one.
  const std::vector<std::string> blocks = {"vein.world"};
  lua_State* L = luaL_newstate();
  auto lua_load = [&](const std::string& text) {
    const int status = luaL_loadbuffer(L, text.data(), text.size(), "=router.lua");
    // Drops the loaded chunk or the error message, so that the stack doesn't grow over the
    // repeated runs.
    lua_settop(L, 0);
    return status;
  };

  const std::string with_errors = router_script(1 << 20, true);
  const std::string clean = router_script(1 << 20, false);
  // The timings mean something only if Lua and the parser both accept the clean text and Lua
  // refuses the other one.
  if (lua_load(clean) != LUA_OK || !parse_lua(clean).empty() || lua_load(with_errors) == LUA_OK) {
    std::fprintf(stderr, "the generated scripts aren't what the benchmark needs\n");
    return 1;
  }
  const auto problems = check_router_script(with_errors, blocks);

  const auto [lua_seconds, check_seconds] = best_seconds_in_turns(
      9, [&] { g_sink = g_sink + static_cast<std::size_t>(lua_load(with_errors)); },
      [&] { g_sink = g_sink + check_router_script(with_errors, blocks).size(); });
  // Without errors both sides read the text to its end, so this ratio compares equal work, unlike
  // the pair above, where Lua stops early.
  const auto [lua_clean_seconds, parse_clean_seconds] = best_seconds_in_turns(
      9, [&] { g_sink = g_sink + static_cast<std::size_t>(lua_load(clean)); },
      [&] { g_sink = g_sink + parse_lua(clean).size(); });
  lua_close(L);

  // Also used for the clean text below: both stop growing just past 1 << 20 bytes, so their sizes
  // differ by less than one round of the generator. In units of 1e6 bytes that prints as 1.05.
  const double mb = static_cast<double>(with_errors.size()) / 1e6;
  std::printf("router.lua of %.2f MB, %zu problems\n", mb, problems.size());
  std::printf("  luaL_loadbuffer (stops at the first error)  %8.2f ms  %7.1f MB/s\n", lua_seconds * 1e3,
              mb / lua_seconds);
  std::printf("  check_router_script                         %8.2f ms  %7.1f MB/s  (%.2fx Lua's time)\n",
              check_seconds * 1e3, mb / check_seconds, check_seconds / lua_seconds);
  std::printf("the same text without its errors:\n");
  std::printf("  luaL_loadbuffer                             %8.2f ms  %7.1f MB/s\n", lua_clean_seconds * 1e3,
              mb / lua_clean_seconds);
  std::printf("  parse_lua                                   %8.2f ms  %7.1f MB/s  (%.2fx Lua's time)\n",
              parse_clean_seconds * 1e3, mb / parse_clean_seconds, parse_clean_seconds / lua_clean_seconds);
  return 0;
}
