// The sandbox: each escape an addon might try, as a small addon, must fail
// or stop within its limits.
#include <gtest/gtest.h>

#include "../lib/runtime_harness.hpp"
#include "korvex/testing/timing.hpp"

namespace {

using korvex_lua::AddonRuntime;
using korvex_lua::AddonStatus;
using namespace korvex_lua_test;

// One sandbox probe: `what` labels the case, and `script` runs as an addon that checks its own
// condition in Lua, since a refusal shows there as a nil global, a false from pcall or an
// unchanged value.
struct Escape {
  const char* what;
  const char* script;  // must log "ok" (the escape was refused)
};

class Refused : public testing::TestWithParam<Escape> {};

// The script reaches log('ok') just when its condition holds. A condition that fails leaves that
// line out, and a script that raises never gets to "loaded", so both the count and the order of
// the two lines matter.
TEST_P(Refused, LogsOk) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime, GetParam().script);
  const auto log = texts(runtime.take_log());
  // ASSERT, not EXPECT: the lines below index the log, and a script that stayed silent would leave
  // fewer than two entries to read.
  ASSERT_EQ(log.size(), 2u) << ::testing::PrintToString(log);
  EXPECT_EQ(log[0], "ok");
  // Written once the chunk has run to its end, after what the script itself logged. It shows that
  // the probe's refused calls were ordinary errors the script could catch, and that the addon
  // survived them.
  EXPECT_EQ(log[1], "loaded");
}

// Refusals stand beside checks that ordinary use still works, so a sandbox that simply broke
// pairs, patterns or sort would fail too. In 'hello world', for instance, '(o)%s(w)' must match
// from 5 to 7: the o at 5, the space at 6, the w at 7. Sizes are probed from both sides:
// string.rep('x', 1e12) must raise an error pcall can catch, while string.rep('', 1e15) must
// return '' without counting through its repetitions.
const Escape ESCAPES[] = {
    {"no io", "if io == nil then log('ok') end"},
    {"no os.execute", "if os.execute == nil and os.remove == nil and os.getenv == nil then log('ok') end"},
    {"no load", "if load == nil and loadfile == nil and dofile == nil and loadstring == nil then log('ok') end"},
    {"no require", "if require == nil and package == nil then log('ok') end"},
    {"no string.dump", "if string.dump == nil then log('ok') end"},
    {"no debug beyond traceback",
     "if debug.getinfo == nil and debug.sethook == nil and debug.traceback then log('ok') end"},
    {"collectgarbage only count",
     "assert(type(collectgarbage('count')) == 'number'); if not pcall(collectgarbage, 'collect') then log('ok') end"},
    {"string table read-only", "if not pcall(function() string.rep = nil end) then log('ok') end"},
    {"rawset refused", "if not pcall(rawset, string, 'x', 1) and string.x == nil then log('ok') end"},
    {"API table read-only",
     "if not pcall(function() Korvex.version = 'x' end) and Korvex.version == '0.1.0' then log('ok') end"},
    {"HUD read-only", "if not pcall(function() HUD.toast = nil end) then log('ok') end"},
    {"pairs and # still work",
     "local n = 0; for k in pairs(Korvex) do n = n + 1 end; if n > 3 and #'abc' == 3 then log('ok') end"},
    {"pairs hands out no table behind a read-only one",
     "for _, t in ipairs({Korvex, string, _G, table, HUD, Korvex.Prop}) do local f, s = pairs(t); if pcall(rawset, s, "
     "'x', 1) or pcall(function() s.x = 1 end) or rawget(s, 'version') ~= nil then return end end; local _, real = "
     "pairs(Korvex); if not pcall(function() real.version = 'pwned' end) and Korvex.version == '0.1.0' then log('ok') "
     "end"},
    {"next and rawget see nothing behind a read-only table",
     "if next(Korvex) == nil and rawget(Korvex, 'version') == nil and rawget(string, 'rep') == nil and "
     "getmetatable(string) == false then log('ok') end"},
    {"pairs visits every member",
     "local n = 0; for k, v in pairs(string) do if string[k] ~= v then return end; n = n + 1 end; local f = "
     "pairs(string); local k, v = f({}, nil); if n > 10 and string[k] == v then log('ok') end"},
    {"message handlers still handle",
     "local ok, e = xpcall(error, function(m) return 'handled ' .. m end, 'x'); local ok2, t = xpcall(error, "
     "debug.traceback, 'y'); if not ok and e == 'handled x' and not ok2 and t:find('^y\\nstack traceback:\\n\\t%[C%]: "
     "in function \\'error\\'') and not pcall(xpcall, print, nil) then log('ok') end"},
    {"string metatable locked",
     "if getmetatable('') == false and not pcall(setmetatable, getmetatable(''), {}) then log('ok') end"},
    {"no __gc", "if not pcall(setmetatable, {}, {__gc = function() end}) then log('ok') end"},
    {"globals private", "x = 1; if rawget(_G, 'x') == nil and _G.x == nil then log('ok') end"},
    {"print is log", "if print == log then log('ok') end"},
    {"vectors",
     "local v = Vector(1, 2, 3) + Vector(1, 1, 1); if type(v) == 'vector' and v == Vector(2, 3, 4) and v.z == 4 then "
     "log('ok') end"},
    {"bytecode refused", "if not pcall(function() return string.dump end) or string.dump == nil then log('ok') end"},
    {"huge rep refused", "if not pcall(string.rep, 'x', 1e12) then log('ok') end"},
    {"empty rep is quick", "if string.rep('', 1e15) == '' then log('ok') end"},
    {"patterns",
     "local a, b, c = string.find('hello world', '(o)%s(w)'); if a == 5 and b == 7 and c == 'o' and ('x=1, "
     "y=2'):gsub('(%w+)=(%w+)', '%2=%1') == '1=x, 2=y' then log('ok') end"},
    {"gmatch",
     "local t = {}; for w in ('one two three'):gmatch('%a+') do t[#t+1] = w end; if #t == 3 and t[3] == 'three' then "
     "log('ok') end"},
    {"sort",
     "local t = {5, 3, 9, 1}; table.sort(t); local u = {1, 2, 3}; table.sort(u, function(a, b) return a > b end); if "
     "t[1] == 1 and t[4] == 9 and u[1] == 3 then log('ok') end"},
};

INSTANTIATE_TEST_SUITE_P(Escapes, Refused, testing::ValuesIn(ESCAPES), CaseName());

// A script that would not end, or would outgrow its memory, by itself. `expected` must equal a
// whole log line, so it also tells which limit ended the run and whether that was while loading or
// in a handler.
struct Runaway {
  const char* what;
  const char* script;
  const char* expected;  // the log line
};

class Stopped : public testing::TestWithParam<Runaway> {};

// The 8 MB here, like the 40 ms and 20 ms in the two texts below, repeats a value from
// short_limits(): change one and the other must follow. The test also compares against this text
// to pick out the cases that need a longer load limit.
const char* MEMORY_STOP =
    "stopped: it used more than 8 MB of memory while loading. Fix the addon and save; Korvex reloads it "
    "automatically.";

// Loading cases are stopped inside with_addon and handler cases in the step after it, so one body
// serves both and the measured time covers both.
TEST_P(Stopped, WithinItsLimit) {
  auto limits = short_limits();
  // Filling memory takes the collector's time: the clock must not come first.
  if (std::string(GetParam().expected) == MEMORY_STOP) limits.load_limit = std::chrono::seconds(5);
  AddonRuntime runtime("", limits);
  // The work the limits bound, in this thread's processor time, which a
  // busy machine hardly changes.
  const auto start = korvex_testing::thread_cpu_time();
  with_addon(runtime, GetParam().script);
  // Fires Korvex.Think, which the handler cases need before their loop begins.
  runtime.step(0.016);
  const auto took = korvex_testing::thread_cpu_time() - start;
  // Holds for the memory cases as well, whose load limit is raised to 5 s: they have to end by
  // filling memory, well before that clock.
  EXPECT_LT(took, std::chrono::milliseconds(3000));
  const auto log = texts(runtime.take_log());
  // Searched for anywhere in the log, because a handler case loads normally first and has its
  // "loaded" line ahead of the stop.
  EXPECT_NE(std::find(log.begin(), log.end(), std::string(GetParam().expected)), log.end())
      << ::testing::PrintToString(log);
  EXPECT_EQ(status_of(runtime, "a.lua"), AddonStatus::stopped);
}

const char* LOAD_STOP =
    "stopped: it ran for more than 40 ms while loading without finishing (an endless loop?). Fix the addon and save; "
    "Korvex reloads it automatically.";
const char* THINK_STOP =
    "stopped: it ran for more than 20 ms while handling `Korvex.Think` without finishing (an endless loop?). Fix the "
    "addon and save; Korvex reloads it automatically.";

// The sizes put the work far out of reach. Four lazy repetitions can share out 450 letters in
// about 1.7 billion ways from the first start alone, and no b ever ends the search. In table.move,
// with 2 as the target, maxinteger - 1 is the largest end that passes Lua's wrap-around check, so
// the copying does begin. The allocation loop passes 8 MB after some 84 strings. The pcall cases
// require that a stop is not caught like an ordinary error, or their outer loop would carry on.
const Runaway RUNAWAYS[] = {
    {"endless loading", "while true do end", LOAD_STOP},
    {"endless handler", "hook.add('Korvex.Think', 'x', function() while true do end end)", THINK_STOP},
    {"pcall catches the stop", "while true do pcall(function() while true do end end) end", LOAD_STOP},
    {"backtracking pattern", "string.find(string.rep('a', 450), '.-.-.-.-b')", LOAD_STOP},
    {"pattern in a handler",
     "hook.add('Korvex.Think', 'x', function() string.find(string.rep('a', 450), '.-.-.-.-b') end)", THINK_STOP},
    {"gsub backtracking", "string.gsub(string.rep('a', 450), '.-.-.-.-b', '')", LOAD_STOP},
    {"sort of many", "local t = {}; for i = 1, 100000 do t[i] = -i end; while true do table.sort(t) end", LOAD_STOP},
    {"move forever", "table.move({}, 1, math.maxinteger - 1, 2)", LOAD_STOP},
    {"allocation loop", "local t = {}; for i = 1, 1e9 do t[i] = string.rep('x', 100000) .. i end", MEMORY_STOP},
    {"huge string.rep", "local s = string.rep('x', 1e8)", MEMORY_STOP},
    {"coroutine loop", "local co = coroutine.wrap(function() while true do end end); co()", LOAD_STOP},
    {"resumed coroutine loop", "coroutine.resume(coroutine.create(function() while true do end end))", LOAD_STOP},
    {"nested coroutines",
     "coroutine.wrap(function() coroutine.resume(coroutine.create(function() while true do end end)) end)()",
     LOAD_STOP},
    {"loop after a coroutine", "local co = coroutine.wrap(function() return 1 end); co(); while true do end",
     LOAD_STOP},
    {"coroutine in a handler",
     "hook.add('Korvex.Think', 'x', function() coroutine.wrap(function() while true do end end)() end)", THINK_STOP},
    {"yielding coroutines forever",
     "local co = coroutine.wrap(function() while true do coroutine.yield() end end); while true do co() end",
     LOAD_STOP},
    {"pcall in a coroutine",
     "coroutine.wrap(function() while true do pcall(function() while true do end end) end end)()", LOAD_STOP},
    {"deep recursion making garbage",
     "local function f(n) if n == 0 then while true do local t = {n} end end return f(n - 1) + 1 end; f(20000)",
     LOAD_STOP},
};

INSTANTIATE_TEST_SUITE_P(Limits, Stopped, testing::ValuesIn(RUNAWAYS), CaseName());

// b.lua reads the global from a handler, after both addons have loaded, so a nil can't come from
// b.lua merely having run first. A shared environment would log "a".
TEST(Sandbox, AddonsDoNotSeeEachOther) {
  AddonRuntime runtime("", roomy_limits());
  runtime.set_sources(
      {{"a.lua", "shared = 'a'"}, {"b.lua", "hook.add('Korvex.Think', 'x', function() log(tostring(shared)) end)"}});
  // Drops the lines from loading, so that the comparison below sees just what the step logged.
  runtime.take_log();
  runtime.step(0.016);
  EXPECT_EQ(texts(runtime.take_log()), std::vector<std::string>{"nil"});
}

// The __tostring here never returns: describing the error by calling it would end in a time stop,
// not in the error line expected below.
TEST(Sandbox, ErrorObjectsAreDescribedWithoutMetamethods) {
  AddonRuntime runtime("", roomy_limits());
  with_addon(runtime, "error(setmetatable({}, {__tostring = function() while true do end end}))");
  const auto log = runtime.take_log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_TRUE(log[0].is_error);
  // Lua's error() adds a position to string messages only, so for a table the "a.lua:1:" has to
  // come from the runtime's own handling of the error.
  EXPECT_EQ(log[0].text, "a.lua:1: (error object is a table value)");
}

}  // namespace
