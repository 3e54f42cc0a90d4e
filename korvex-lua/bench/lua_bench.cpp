// The runtime's costs beside references measured in the same run: a Lua loop
// under the guard beside the same loop in a bare state; an addon's step of
// library work (tables, strings, patterns, formats, utf8, pack) beside the same
// Lua run in a bare state with Lua's own libraries; the pattern functions
// (a typical gsub, and a mix of find, match, gmatch and gsub) beside Lua's
// own matcher in a bare state; a frame with 4096
// unchanged entities and eight addons with think handlers beside copying the
// 4096 records; Korvex.Entities.near over 4096 entities beside the core's
// EntityStore::near. Then hostile addons with the usual limits: how far past
// its 50 ms each one's frame runs before it is stopped, and how much the host's
// heap grows meanwhile (this program counts operator new); among them the
// library calls the guards cut into pieces, and the longest calls of Lua's own
// functions that the guards leave whole. Last, loading the largest source an
// addon may have, of the kind slowest to compile, beside a comment of that
// size, against the load limit its compiling counts in; and sources past
// that size, at several sizes, refused beside the comment's load.
#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/core/entities.hpp"
#include "korvex/lua/runtime.hpp"
#include "korvex/testing/counted_heap.hpp"
#include "korvex/testing/timing.hpp"
#include "lauxlib.h"
#include "lua.h"
#include "lualib.h"

namespace {

using korvex_testing::best_seconds;
using korvex_testing::best_seconds_in_turns;
using namespace korvex_lua;

constexpr const char* LOOP = "local s = 0; for i = 1, 5000000 do s = s + i % 7 end; return s";

// A step's worth of library work, as an addon's think handler might do it.
constexpr const char* WORK = R"(
local words = {}
for i = 1, 200 do words[i] = string.format('w%03d', i) end
function work()
  local t = {}
  for i = 1, 200 do table.insert(t, words[i]:upper()) end
  for i = 1, 50 do table.remove(t, 1) end
  local s = table.concat(t, ',')
  local n = 0
  for w in s:gmatch('[^,]+') do n = n + #w end
  local parts = {}
  for i = 1, 100 do parts[#parts + 1] = string.format('%d:%5.2f %s', i, i / 3, words[i]:lower()) end
  local u = utf8.len(s) + #string.rep('ab', 50, '-') + #s:gsub('W', 'v'):reverse()
  local a, b = string.unpack('<i4 d', string.pack('<i4 d', n, u))
  local keys = 0
  for k, v in pairs(t) do keys = keys + 1 end
  table.sort(parts)
  local found = s:find('W150', 1, true) or 0
  return a + b + keys + found + #table.concat(parts) + select('#', table.unpack(t, 1, 20))
end
function step() for i = 1, 20 do work() end end
)";

// Pattern work over a text of 2.6 KB, each a function an addon's handler
// might call: its name, and the Lua that runs it 20 times.
constexpr const char* PATTERN_TEXT = R"(
TEXT = string.rep('name=walker, kind=npc, health=100, pos=(1.5, 0, -3.25); ', 40)
)";
struct PatternWork {
  const char* what;
  const char* body;
};
const PatternWork PATTERN_WORK[] = {
    {"gsub('(%w+)=(%w+)', '%2=%1')", "local s = TEXT:gsub('(%w+)=(%w+)', '%2=%1')"},
    {"gsub('%s+', ' ')", "local s = TEXT:gsub('%s+', ' ')"},
    {"gsub('%a+', string.upper)", "local s = TEXT:gsub('%a+', string.upper)"},
    {"gmatch('(%w+)=([^,;]+)')", "for k, v in TEXT:gmatch('(%w+)=([^,;]+)') do end"},
    {"find('pos=%b()', 2000), match('health=(%d+)')",
     "local a = TEXT:find('pos=%b()', 2000); local h = TEXT:match('health=(%d+)')"},
};

// Hostile addons: what each makes while loading (within the memory limit),
// and a think handler that misbehaves from its first frame.
struct Hostile {
  const char* what;
  const char* setup;
  const char* handler;
};
const Hostile HOSTILE[] = {
    {"busy loop (the interrupt alone)", "", "while true do end"},
    {"xpcall handler that loops", "", "xpcall(error, function() while true do end end)"},
    {"table.remove under a lying __len", "", "table.remove(setmetatable({}, {__len = function() return 2^40 end}), 1)"},
    {"table.insert under a lying __len", "",
     "table.insert(setmetatable({}, {__len = function() return 2^40 end}), 1, 'x')"},
    {"table.concat over a C __index", "", "table.concat(setmetatable({}, {__index = type}), '', 1, 1e12)"},
    {"os.date of 6e6 conversions", "F = string.rep('%Ey', 6e6)", "os.date(F)"},
    {"string.format('%q') of 20 MB", "Z = string.rep('\\0', 2e7)", "while true do string.format('%q', Z) end"},
    {"string.pack padding of 30 MB", "", "while true do string.pack('c30000000', '') end"},
    {"string.unpack of 30 MB of spaces", "F = string.rep(' ', 3e7)", "while true do string.unpack(F, '') end"},
    {"string.format of 1e5 '%99.99f' of 1e308",
     "T = {}; for i = 1, 1e5 do T[i] = 1e308 end; F = string.rep('%99.99f', 1e5)",
     "while true do string.format(F, table.unpack(T)) end"},
    {"string.rep of 3e7 one-byte pieces", "", "while true do string.rep('x', 3e7) end"},
    {"table.move over C metamethods", "",
     "table.move(setmetatable({}, {__index = type}), 1, 1e12, 1, setmetatable({}, {__newindex = type}))"},
    {"utf8.char of 900 000 values", "T = {}; for i = 1, 9e5 do T[i] = 0x10FFFF end",
     "while true do utf8.char(table.unpack(T)) end"},
    {"table.unpack of 900 000 through a C __index", "T = setmetatable({}, {__index = type})",
     "while true do table.unpack(T, 1, 9e5) end"},
    {"tonumber of 20 MB in base 36", "S = string.rep('1', 2e7)", "while true do tonumber(S, 36) end"},
    {"string.upper of 20 MB", "S = string.rep('a', 2e7)", "while true do S:upper() end"},
    {"string.reverse of 20 MB", "S = string.rep('a', 2e7)", "while true do S:reverse() end"},
    {"utf8.len of 20 MB of 3-byte characters", "S = string.rep('\\228\\184\\128', 7e6)",
     "while true do utf8.len(S) end"},
    // Lua's own, bounded by the memory limit.
    {"utf8.offset in 20 MB", "S = string.rep('a', 2e7)", "while true do utf8.offset(S, 2e7) end"},
    {"tonumber of a 30 MB numeral", "S = string.rep('1', 3e7)", "while true do tonumber(S) end"},
    {"log of 120 texts of 16 MB", "S = string.rep('x', 16e6); T = {}; for i = 1, 120 do T[i] = S end",
     "log(table.unpack(T))"},
    {"6 tools of 16 MB a frame", "S = string.rep('x', 16e6); N = 0",
     "for i = 1, 6 do N = N + 1; Korvex.Tool.define('t' .. N, {onFire = print, description = S}) end"},
    {"40 handlers raising 16 MB errors",
     "S = string.rep('x', 16e6); for i = 1, 40 do hook.add('Korvex.Think', 'h' .. i, function() error(S, 0) end) end",
     ""},
    {"HUD.text of 16 MB, 64 a frame", "S = string.rep('x', 16e6)", "for i = 1, 64 do HUD.text('k' .. i, S) end"},
    {"string.find with nested lazy repetitions", "S = string.rep('a', 5000)", "S:find('.-.-.-.-.-b')"},
    {"string.find('%b()') over 30 MB", "S = string.rep('(', 3e7)", "while true do S:find('%b()') end"},
    {"string.find of back references to 1e5 bytes", "S = string.rep('a', 1e5)", "S:find('(.*)%1%1b')"},
    {"string.gsub calling back for every byte of 30 MB", "S = string.rep('a', 3e7)", "S:gsub('', tostring)"},
    {".. of two 15 MB strings (one VM step)", "M = string.rep('m', 15e6)", "while true do local x = M .. M end"},
    {"arithmetic on a 30 MB numeral (one VM step)", "D = string.rep('1', 3e7)", "while true do local x = D + 0 end"},
};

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
  // 1. The guarded loop (a think handler of an addon) beside a bare state,
  // taken in turns.
  lua_State* bare = luaL_newstate();
  luaL_requiref(bare, LUA_GNAME, luaopen_base, 1);
  lua_pop(bare, 1);
  luaL_loadstring(bare, LOOP);
  lua_setglobal(bare, "loop");
  AddonRuntime guarded("", roomy());
  guarded.set_sources({{"loop", std::string("hook.add('Korvex.Think', 'loop', function() ") + LOOP + " end)"}});
  guarded.take_log();
  const auto [bare_loop, guarded_loop] = best_seconds_in_turns(
      9,
      [&] {
        lua_getglobal(bare, "loop");
        lua_pcall(bare, 0, 1, 0);
        g_sink = g_sink + static_cast<std::size_t>(lua_tointeger(bare, -1));
        lua_pop(bare, 1);
      },
      [&] { guarded.step(0.0); });
  lua_close(bare);
  std::printf("lua loop (5M iterations): guarded %.2f ms, bare state %.2f ms (%.0f%% of bare speed)\n",
              guarded_loop * 1e3, bare_loop * 1e3, 100.0 * bare_loop / guarded_loop);

  // 1b. An addon's step of library work, guarded, beside the same Lua run in
  // a bare state with Lua's own libraries, taken in turns.
  lua_State* plain = luaL_newstate();
  const std::pair<const char*, lua_CFunction> libraries[] = {{LUA_GNAME, luaopen_base},
                                                             {LUA_STRLIBNAME, luaopen_string},
                                                             {LUA_TABLIBNAME, luaopen_table},
                                                             {LUA_UTF8LIBNAME, luaopen_utf8},
                                                             {LUA_MATHLIBNAME, luaopen_math}};
  for (const auto& [name, open] : libraries) {
    luaL_requiref(plain, name, open, 1);
    lua_pop(plain, 1);
  }
  luaL_dostring(plain, WORK);
  AddonRuntime worker("", roomy());
  worker.set_sources({{"work", std::string(WORK) + "hook.add('Korvex.Think', 'work', step)"}});
  worker.take_log();
  const auto [bare_step, guarded_step] = best_seconds_in_turns(
      41,
      [&] {
        lua_getglobal(plain, "step");
        lua_pcall(plain, 0, 0, 0);
      },
      [&] { worker.step(0.0); });
  if (!worker.take_log().empty()) std::printf("(the guarded step logged a problem)\n");
  std::printf("addon step of library work: guarded %.3f ms, bare state %.3f ms (the guard costs %+.1f%%)\n",
              guarded_step * 1e3, bare_step * 1e3, 100.0 * (guarded_step - bare_step) / bare_step);

  // 1c. The pattern functions, guarded, beside Lua's own in a bare state,
  // taken in turns.
  std::printf("patterns over 2.6 KB, 20 calls (guarded beside Lua's own matcher in a bare state):\n");
  for (const PatternWork& work : PATTERN_WORK) {
    const std::string run = std::string("function run() for i = 1, 20 do ") + work.body + " end end";
    lua_State* lua = luaL_newstate();
    for (const auto& [name, open] : libraries) {
      luaL_requiref(lua, name, open, 1);
      lua_pop(lua, 1);
    }
    luaL_dostring(lua, PATTERN_TEXT);
    luaL_dostring(lua, run.c_str());
    AddonRuntime addon("", roomy());
    addon.set_sources({{"patterns", std::string(PATTERN_TEXT) + run + "; hook.add('Korvex.Think', 'run', run)"}});
    addon.take_log();
    const auto [bare_time, guarded_time] = best_seconds_in_turns(
        41,
        [&] {
          lua_getglobal(lua, "run");
          lua_pcall(lua, 0, 0, 0);
        },
        [&] { addon.step(0.0); });
    lua_close(lua);
    if (!addon.take_log().empty()) std::printf("(the guarded run logged a problem)\n");
    std::printf("  %-48s guarded %.3f ms, Lua's own %.3f ms (%+.1f%%)\n", work.what, guarded_time * 1e3,
                bare_time * 1e3, 100.0 * (guarded_time - bare_time) / bare_time);
  }

  lua_close(plain);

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

  // 4. Hostile addons beside a well-behaved one, with the usual limits: the
  // slowest of three frames past the handler limit, and the host's heap.
  const RuntimeLimits usual;
  std::printf("hostile addons (usual limits: %lld ms a frame, %zu MB):\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(usual.hook_limit).count()),
              usual.memory_limit >> 20);
  for (const Hostile& hostile : HOSTILE) {
    AddonRuntime runtime("", usual);
    const std::string script =
        std::string(hostile.setup) + "; hook.add('Korvex.Think', 'x', function() " + hostile.handler + " end)";
    runtime.set_sources(
        {{"good", "hook.add('Korvex.Think', 'tick', function() log('tick') end)"}, {"hostile", script}});
    runtime.take_log();
    const std::size_t before = korvex_testing::counted_heap::live_bytes();
    korvex_testing::counted_heap::reset_peak();
    double slowest = 0;
    for (int frame = 0; frame < 3; ++frame) {
      slowest = std::max(slowest, best_seconds(1, [&] { runtime.step(0.016); }));
      runtime.take_log();
      runtime.take_requests();
    }
    const auto grown = korvex_testing::counted_heap::peak_bytes() - before;
    std::string status = "running";
    for (const auto& info : runtime.addons()) {
      if (info.name == "hostile" && info.status == AddonStatus::stopped) status = "stopped";
      if (info.name == "hostile" && info.status == AddonStatus::failed) status = "failed: " + info.message;
    }
    std::printf("  %-44s slowest frame %7.1f ms (%+6.1f ms past the limit), host heap +%zu KB, %s\n", hostile.what,
                slowest * 1e3, slowest * 1e3 - 50.0, grown >> 10, status.c_str());
  }

  // 5. The largest source an addon may have: arithmetic on globals (the
  // slowest Lua to compile that we found: 50 to 60 ms a megabyte here) beside
  // a comment of the same size, each loaded in a new runtime, in turns.
  auto source_of = [](std::string_view line) {
    std::string text;
    while (text.size() + line.size() <= MAX_SOURCE_BYTES) text += line;
    return text;
  };
  const std::string arithmetic = source_of("a=a+b*c-d\n");
  const std::string comment = "--" + std::string(MAX_SOURCE_BYTES - 2, 'x');
  const auto [slowest_load, comment_load] = best_seconds_in_turns(
      5,
      [&] {
        AddonRuntime("", roomy()).set_sources({{"big", arithmetic}});
      },
      [&] {
        AddonRuntime("", roomy()).set_sources({{"big", comment}});
      });
  std::printf("loading a source of %zu MB: arithmetic %.1f ms, a comment %.1f ms (the load limit: %lld ms)\n",
              MAX_SOURCE_BYTES >> 20, slowest_load * 1e3, comment_load * 1e3,
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(usual.load_limit).count()));

  // 6. A source past the cap, at several sizes, refused beside the load of
  // the comment of the cap's size: measured by its size before anything
  // else, it costs the same at every size, and less than that load.
  for (const std::size_t megabytes : {2, 8, 48}) {
    const std::vector<std::pair<std::string, std::string>> big{{"big", "--" + std::string((megabytes << 20) - 2, 'x')}};
    const auto [refused, loaded] = best_seconds_in_turns(
        5, [&] { AddonRuntime("", roomy()).set_sources(big); },
        [&] {
          AddonRuntime("", roomy()).set_sources({{"big", comment}});
        });
    std::printf("refusing a source of %2zu MB: %.2f ms, beside loading the comment of %zu MB: %.2f ms\n", megabytes,
                refused * 1e3, MAX_SOURCE_BYTES >> 20, loaded * 1e3);
  }
  return 0;
}
