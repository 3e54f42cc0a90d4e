// The runtime's costs beside references measured in the same run: a Lua loop
// under the guard beside the same loop in a bare state; a frame with 4096
// unchanged entities and eight addons with think handlers beside copying the
// 4096 records; Korvex.Entities.near over 4096 entities beside the core's
// EntityStore::near.
#include <cstdio>
#include <string>
#include <vector>

#include "korvex/core/entities.hpp"
#include "korvex/lua/runtime.hpp"
#include "korvex/testing/timing.hpp"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

using korvex_testing::best_seconds;
using namespace korvex_lua;

constexpr const char* LOOP = "local s = 0; for i = 1, 5000000 do s = s + i % 7 end; return s";

volatile std::size_t g_sink = 0;

RuntimeLimits roomy() {
  RuntimeLimits limits;
  limits.load_limit = std::chrono::seconds(30);
  limits.hook_limit = std::chrono::seconds(30);
  return limits;
}

std::vector<ScriptEntity> entities(std::size_t n) {
  std::vector<ScriptEntity> out(n);
  for (std::size_t i = 0; i < n; ++i) {
    out[i].source = "game";
    out[i].kind = "npc";
    out[i].name = "walker";
    out[i].id = i + 1;
    out[i].pos = {static_cast<float>(i % 64), 0, static_cast<float>(i / 64)};
    out[i].health = 100;
    out[i].max_health = 100;
  }
  return out;
}

}  // namespace

int main() {
  // 1. The guarded loop (a think handler of an addon) beside a bare state.
  lua_State* bare = luaL_newstate();
  luaL_requiref(bare, LUA_GNAME, luaopen_base, 1);
  lua_pop(bare, 1);
  const double bare_loop = best_seconds(5, [&] {
    luaL_loadstring(bare, LOOP);
    lua_pcall(bare, 0, 1, 0);
    g_sink = g_sink + static_cast<std::size_t>(lua_tointeger(bare, -1));
    lua_pop(bare, 1);
  });
  lua_close(bare);
  AddonRuntime guarded("", roomy());
  guarded.set_sources({{"loop", std::string("hook.add('Korvex.Think', 'loop', function() ") + LOOP + " end)"}});
  guarded.take_log();
  const double guarded_loop = best_seconds(5, [&] { guarded.step(0.0); });
  std::printf("lua loop (5M iterations): guarded %.2f ms, bare state %.2f ms (%.0f%% of bare speed)\n",
              guarded_loop * 1e3, bare_loop * 1e3, 100.0 * bare_loop / guarded_loop);

  // 2. A frame: 4096 unchanged entities, eight addons with think handlers.
  const auto list = entities(4096);
  AddonRuntime frame("", roomy());
  std::vector<std::pair<std::string, std::string>> addons;
  for (int i = 0; i < 8; ++i)
    addons.push_back(
        {"addon" + std::to_string(i), "local t = 0; hook.add('Korvex.Think', 'x', function(dt) t = t + dt end)"});
  frame.set_sources(addons);
  frame.update_entities(list);
  frame.take_log();
  const double frame_time = best_seconds(50, [&] {
    frame.update_entities(list);
    frame.step(0.016);
  });
  const double copy_time = best_seconds(50, [&] {
    std::vector<ScriptEntity> copy = list;
    g_sink = g_sink + copy.size();
  });
  std::printf("frame (4096 entities, 8 think handlers): %.3f ms, copying the 4096 records %.3f ms\n", frame_time * 1e3,
              copy_time * 1e3);

  // 3. near over 4096 entities, from a script and in the core's store.
  AddonRuntime near("", roomy());
  near.update_entities(list);
  near.set_sources({{"near",
                     "hook.add('Korvex.Think', 'n', function() for i = 1, 10 do Korvex.Entities.near(Vector(32, 0, "
                     "32), 16) end end)"}});
  near.take_log();
  const double script_near = best_seconds(20, [&] { near.step(0.0); }) / 10;
  korvex_core::entity::EntityStore store;
  std::vector<korvex_core::entity::EntityReport> reports(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    reports[i].id = list[i].id;
    reports[i].kind = list[i].kind;
    reports[i].name = list[i].name;
    reports[i].position = {list[i].pos[0], list[i].pos[1], list[i].pos[2]};
    reports[i].health = 100;
  }
  store.apply_list("game", reports);
  const auto filter = korvex_core::SourceFilter::except({});
  const double store_near = best_seconds(20, [&] { g_sink = g_sink + store.near({32, 0, 32}, 16, filter).size(); });
  std::printf("near (4096 entities, radius 16): Korvex.Entities.near %.3f ms, EntityStore::near %.3f ms\n",
              script_near * 1e3, store_near * 1e3);
  return 0;
}
