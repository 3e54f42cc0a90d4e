// Single steps of library work whose length a script chooses, each cut at
// its time limit. A step is first run whole under no time limit, which gives
// what it costs on this machine (the processor time of this thread, which a
// busy machine hardly changes); then the same step under a limit of a small
// part of that is stopped by the clock after a small part of the work. A step
// that ran whole before its stop (its work not cut into pieces with the time
// check between them) costs its whole time and fails. Each step is cut twice:
// by the runtime, and in an addon's state that no watchdog watches, as when a
// busy machine leaves the watchdog without a turn past the deadline (wine's
// server, which ends the watchdog's wait, held up for a tenth of a second let
// a step run whole): the running thread's own looks at the clock stop it.
// So are steps that turn slow after a long run of cheap ones, with no
// watchdog: the running thread's looks at the clock, which come further
// apart while its steps are cheap, are never so far apart that many slow
// steps run past the deadline before the next one.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "../../src/api/state.hpp"
#include "../lib/runtime_harness.hpp"
#include "korvex/testing/timing.hpp"
#include "lua.h"

namespace {

using korvex_lua::AddonRuntime;
using korvex_lua::AddonStatus;
using korvex_lua::RuntimeLimits;
using namespace korvex_lua_test;
using namespace std::chrono_literals;

struct Step {
  const char* what;
  const char* setup;  // run while loading, with no time limit; N is the step's size
  const char* step;   // the body of a think handler
  double size;        // N to begin with
  double most;        // the largest N the limits (memory, the stack) allow
};

// Room for long steps.
constexpr std::size_t MEMORY = std::size_t{256} << 20;
// A step is made bigger until it takes this (or its size is the most), so
// that a small part of it is many times what the clock can tell.
constexpr auto WHOLE = 100ms;
// A step shorter than WHOLE at its largest size is run as many times as
// together take this.
constexpr auto TOGETHER = 2 * WHOLE;
// The limit of the cut step: this part of the whole step's time, and no
// less than a millisecond.
constexpr int LIMIT_PART = 50;
// The cut step may cost at most this part of the whole one.
constexpr int CUT_PART = 2;
// The most takes of a cut that reads too long.
constexpr int CUT_TAKES = 3;

const Step STEPS[] = {
    // Lua's table functions over ranges, through C metamethods.
    {"unpack through a C index", "T = setmetatable({}, {__index = tostring})", "table.unpack(T, 1, N)", 1e5, 9e5},
    {"concat through a C index", "T = setmetatable({}, {__index = type})", "table.concat(T, '', 1, N)", 1e5, 1e7},
    {"move through C metamethods", "A = setmetatable({}, {__index = type}); B = setmetatable({}, {__newindex = type})",
     "table.move(A, 1, N, 1, B)", 1e5, 1e7},
    {"insert under a lying length", "T = setmetatable({}, {__len = function() return N end})",
     "table.insert(T, 1, 'x')", 2e5, 1e8},
    {"remove under a lying length", "T = setmetatable({}, {__len = function() return N end})", "table.remove(T, 1)",
     2e5, 1e8},
    {"sort", "T = {}; for i = 1, N do T[i] = -i end", "table.sort(T)", 5e4, 2e6},
    // Strings made in proportion to an argument.
    {"rep of one-byte pieces", "", "string.rep('x', N)", 1e7, 1e8},
    {"format of many slow items", "T = {}; for i = 1, N do T[i] = 1e308 end; F = string.rep('%99.99f', N)",
     "string.format(F, table.unpack(T))", 2e3, 2e5},
    {"format quoting control bytes", "S = string.rep('\\0', N)", "string.format('%q', S)", 1e6, 2e7},
    {"format of many items", "F = string.rep('%%', N)", "string.format(F)", 1e6, 4e7},
    {"utf8 chars of many values", "T = {}; for i = 1, N do T[i] = 0x10FFFF end", "utf8.char(table.unpack(T))", 2e5,
     9e5},
    {"upper case", "S = string.rep('a', N)", "S:upper()", 1e7, 6e7},
    {"reverse", "S = string.rep('a', N)", "S:reverse()", 1e7, 6e7},
    {"utf8 length", "S = string.rep('a', N)", "utf8.len(S)", 1e7, 1e8},
    {"utf8 offset", "S = string.rep('a', N)", "utf8.offset(S, N)", 1e7, 1e8},
    {"number in a base", "S = string.rep('1', N)", "tonumber(S, 36)", 1e7, 1e8},
    {"pack padding", "", "string.pack('c' .. N, '')", 1e7, 1e8},
    {"pack format", "F = string.rep('x', N)", "string.pack(F)", 1e6, 5e7},
    {"pack size", "F = string.rep('b', N)", "string.packsize(F)", 1e6, 1e8},
    {"unpack format of spaces", "F = string.rep(' ', N)", "string.unpack(F, '')", 1e6, 1e8},
    {"date with a long format", "F = string.rep('%d', N)", "os.date(F)", 3e5, 2e7},
    {"log of many texts", "local s = string.rep('x', 1000); T = {}; for i = 1, N do T[i] = s end",
     "log(table.unpack(T))", 2e5, 9e5},
    // Patterns.
    {"gsub calling back for every byte", "S = string.rep('a', N)", "string.gsub(S, '', tostring)", 1e5, 1e7},
    {"balance", "S = string.rep('x', N)", "S:find('^%bx(')", 1e7, 1e8},
    {"nested repetitions", "S = string.rep('a', N)", "S:find('.-.-.-b')", 60, 2000},
    {"a pattern compiled", "P = string.rep('.', N)", "string.find('x', P)", 5e5, 5e6},
    // New memory, touched for the first time.
    {"concatenation of long strings", "S = string.rep('x', N)", "local x = S .. S .. S .. S", 1e7, 4e7},
};

// The processor time this thread spends on `work`.
template <class F>
std::chrono::nanoseconds cpu_of(F&& work) {
  const auto start = korvex_testing::thread_cpu_time();
  work();
  return korvex_testing::thread_cpu_time() - start;
}

// The processor time of one run of work, from as many runs in a row as take
// at least LEAST_MEASURED together: a clock that counts in steps of 10 or
// 16 ms (Windows) reads one short run as nothing or as a whole step.
constexpr auto LEAST_MEASURED = 64ms;
template <class F>
std::chrono::nanoseconds cpu_per_run(F&& work) {
  for (long long runs = 1;; runs *= 2) {
    const auto took = cpu_of([&] {
      for (long long run = 0; run < runs; ++run) work();
    });
    if (took >= LEAST_MEASURED || runs >= (1 << 16)) return took / runs;
  }
}

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string addon(const Step& step, double size) {
  return "N = " + std::to_string(static_cast<long long>(size)) + "; " + step.setup +
         "; hook.add('Korvex.Think', 'step', function() " + step.step + " end)";
}

// An addon in a state of its own, loaded with no deadline, and nothing that
// watches its runs.
std::unique_ptr<korvex_lua::detail::State> unwatched_state(const std::string& text, const RuntimeLimits& limits) {
  auto built = korvex_lua::detail::build_state("step.lua", std::make_shared<korvex_lua::HostState>(), limits);
  if (!built) {
    ADD_FAILURE() << built.error();
    return nullptr;
  }
  auto state = std::move(*built);
  const auto loaded = state->run_chunk(text, "@step.lua");
  if (!loaded) {
    ADD_FAILURE() << loaded.error().text;
    return nullptr;
  }
  return state;
}

// The step's addon so.
std::unique_ptr<korvex_lua::detail::State> unwatched_state(const Step& step, double size, const RuntimeLimits& limits) {
  return unwatched_state(addon(step, size), limits);
}

class Cut : public testing::TestWithParam<Step> {};

TEST_P(Cut, AtItsLimit) {
  const Step& step = GetParam();
  RuntimeLimits whole = roomy_limits();
  whole.memory_limit = MEMORY;
  // The step of `size` run whole in a runtime of its own: the step, and
  // closing the state as a stop does.
  const auto run_whole = [&](double size) {
    auto runtime = std::make_unique<AddonRuntime>("", whole);
    runtime->set_sources({{"step.lua", addon(step, size)}});
    EXPECT_EQ(status_of(*runtime, "step.lua"), AddonStatus::running) << message_of(*runtime, "step.lua");
    return cpu_of([&] {
      runtime->step(0.016);
      EXPECT_EQ(status_of(*runtime, "step.lua"), AddonStatus::running) << message_of(*runtime, "step.lua");
      runtime.reset();
    });
  };
  double size = step.size;
  std::chrono::nanoseconds took = run_whole(size);
  while (!HasFailure() && took < WHOLE && size < step.most) {
    size = std::min(step.most, size * 2);
    took = run_whole(size);
  }
  if (HasFailure()) return;
  // A step that takes less than WHOLE at its largest size is run whole again
  // until its runs together took TOGETHER, and cut as many times: a clock
  // that counts in steps of 10 or 16 ms (Windows) reads each run a step
  // short or over, and reads them all as many of its steps, where it would
  // read one short run as one step or none.
  int runs = 1;
  if (took < WHOLE)
    for (; took < TOGETHER && !HasFailure(); ++runs) took += run_whole(size);
  if (HasFailure()) return;

  RuntimeLimits cut = whole;
  cut.hook_limit = std::max<korvex_lua::Clock::duration>(1ms, took / runs / LIMIT_PART);
  // The runs cut by the watchdog, together.
  const auto cut_runs = [&] {
    std::chrono::nanoseconds stopped{};
    for (int run = 0; run < runs; ++run) {
      AddonRuntime runtime("", cut);
      runtime.set_sources({{"step.lua", addon(step, size)}});
      EXPECT_EQ(status_of(runtime, "step.lua"), AddonStatus::running) << message_of(runtime, "step.lua");
      stopped += cpu_of([&] { runtime.step(0.016); });
      EXPECT_EQ(status_of(runtime, "step.lua"), AddonStatus::stopped);
      EXPECT_EQ(message_of(runtime, "step.lua").rfind("it ran for more than", 0), 0u)
          << message_of(runtime, "step.lua");
    }
    return stopped;
  };
  // The same cut with no watchdog: the deadline passes unseen but by the
  // running thread itself.
  const auto alone_runs = [&] {
    std::chrono::nanoseconds alone{};
    for (int run = 0; run < runs; ++run) {
      auto state = unwatched_state(step, size, cut);
      EXPECT_NE(state, nullptr);
      if (!state) break;
      korvex_lua::detail::Context& ctx = state->ctx();
      bool stopped_alone = false;
      alone += cpu_of([&] {
        korvex_lua::detail::begin_run(ctx, korvex_lua::Clock::now() + cut.hook_limit);
        const auto fired = state->fire("Korvex.Think", {0.016}, [](const korvex_lua::detail::HookFailure& failure) {
          ADD_FAILURE() << failure.error.text;
        });
        ctx.guard.deadline.reset();
        stopped_alone = !fired && ctx.guard.stopped;
        state.reset();  // closed, as a stop closes it
      });
      EXPECT_TRUE(stopped_alone) << "the step ran whole with no watchdog";
    }
    return alone;
  };
  // Each taken again, the least kept, while it reads too long: a stall of a
  // busy machine (its memory reclaimed in this thread's page faults) lands
  // in one take, a cut that comes late in every one.
  const auto least_of_takes = [&](const auto& take) {
    std::chrono::nanoseconds least = take();
    for (int again = 1; again < CUT_TAKES && least >= took / CUT_PART && !HasFailure(); ++again)
      least = std::min(least, take());
    return least;
  };
  const std::chrono::nanoseconds stopped = least_of_takes(cut_runs);
  const std::chrono::nanoseconds alone = least_of_takes(alone_runs);
  if (HasFailure()) return;
  std::printf("  %s of %.0f: whole %.1f ms, cut at %.1f ms after %.1f ms, with no watchdog after %.1f ms%s\n",
              step.what, size, ms(took / runs), ms(cut.hook_limit), ms(stopped / runs), ms(alone / runs),
              runs > 1 ? (" (" + std::to_string(runs) + " runs each)").c_str() : "");
  EXPECT_LT(stopped, took / CUT_PART);
  EXPECT_LT(alone, took / CUT_PART);
}

INSTANTIATE_TEST_SUITE_P(Steps, Cut, testing::ValuesIn(STEPS), CaseName());

// Steps cheap for a long while that then turn slow, with no watchdog: a sort
// whose first comparisons, tens of thousands of them, are of numbers (some
// nanoseconds each), and whose next ones are of tables whose __lt (a call
// back into the script) takes a millisecond or more. The running thread's
// looks at the clock come further apart while the steps are cheap, but
// never more than STEPS_BETWEEN_LOOKS steps apart, so that once the steps
// turn slow it sees the deadline within that many of them. The overrun is
// counted in slow steps (the script counts the calls of its __lt) and held
// beside a calibration in the same run, by the processor time of this
// thread (which a busy machine hardly changes): the cheap part's time (the
// sort up to its first slow comparison) and a slow step's. The limit gives
// the cheap part twice its time and the slow part a few slow steps; no more
// slow comparisons may run than one more than the steps between two looks,
// or than twice as many as fit in the limit by the calibration (room for
// steps quicker than it), whichever is more. Looks that come ever further
// apart while the steps are cheap (thousands of steps between two) let up to
// as many slow ones run past the deadline before the next. Where the cheap
// part ran past the limit (a busy spell), the run shows nothing and is taken
// again.
TEST(OwnLooks, StepsThatTurnSlowAreCutWithinAFewOfThem) {
  // The most library steps between two of the running thread's looks
  // (MOST_STEPS_UNLOOKED in src/api/sandbox.cpp).
  constexpr lua_Integer STEPS_BETWEEN_LOOKS = 64;
  // The slow comparisons there are: far more than any run may take.
  constexpr lua_Integer SLOW_PAIRS = 400;
  // A slow step takes at least this, and at least a quarter of the cheap part.
  constexpr auto LEAST_SLOW_STEP = 1ms;
  // The numbers sorted before the slow values; each count ends the cheap
  // part at another point of the looks' spacing.
  const int counts[] = {16384, 20002, 24000, 27998, 32000, 36002};
  constexpr int MOST_TAKES = 4;  // of a count whose cheap part ran past the limit
  RuntimeLimits limits = roomy_limits();
  limits.memory_limit = std::size_t{64} << 20;

  // The merge sort compares neighbours first: the numbers' pairs (cheap),
  // then the tables' (slow). Korvex.Cheap sorts until its first slow
  // comparison, which fails; Korvex.Spin runs eight slow steps' work.
  const auto sorting_addon = [](int count, long long spin) {
    return "K, M, SPIN = " + std::to_string(count) + ", " + std::to_string(SLOW_PAIRS) + ", " + std::to_string(spin) +
           "\nslow, calibrating = 0, false\n"
           "local function spin() for _ = 1, SPIN do end end\n"
           "local slowly = {__lt = function(a, b)\n"
           "  if calibrating then error('compared', 0) end\n"
           "  slow = slow + 1; spin(); return a[1] < b[1]\n"
           "end}\n"
           "T = {}\n"
           "for i = 1, K do T[i] = K - i end\n"
           "for i = 1, 2 * M do T[K + i] = setmetatable({i}, slowly) end\n"
           "hook.add('Korvex.Think', 'sort', function() calibrating = false; table.sort(T) end)\n"
           "hook.add('Korvex.Cheap', 'sort', function() calibrating = true; table.sort(T) end)\n"
           "hook.add('Korvex.Spin', 'spin', function() for _ = 1, 8 do spin() end end)\n";
  };
  // The processor time of one firing of the event, with no deadline, from
  // enough firings in a row for a coarse clock.
  const auto fired = [](korvex_lua::detail::State& state, const char* event) {
    return cpu_per_run([&] {
      const auto done = state.fire(event, {0.016}, [&](const korvex_lua::detail::HookFailure& failure) {
        if (failure.error.text.find("compared") == std::string::npos) ADD_FAILURE() << failure.error.text;
      });
      EXPECT_TRUE(done) << done.error().text;
    });
  };
  // The cheap part and a slow step, by their processor time: the least of two.
  const auto calibrated = [&](korvex_lua::detail::State& state) {
    std::chrono::nanoseconds cheap = std::chrono::nanoseconds::max(), slow = std::chrono::nanoseconds::max();
    for (int i = 0; i < 2; ++i) {
      cheap = std::min(cheap, fired(state, "Korvex.Cheap"));
      slow = std::min(slow, fired(state, "Korvex.Spin") / 8);
    }
    return std::pair{cheap, slow};
  };
  // The script's count of the slow comparisons that ran, from the
  // environment of its sort handler (its tables stay as they were after a stop).
  const auto slow_comparisons = [](korvex_lua::detail::State& state) {
    lua_State* L = state.lua();
    const int top = lua_gettop(L);
    lua_rawgeti(L, LUA_REGISTRYINDEX, state.ctx().hooks_ref);
    lua_getfield(L, -1, "Korvex.Think");
    lua_getfield(L, -1, "sort");
    lua_Integer count = -1;
    for (int up = 1; const char* name = lua_getupvalue(L, -1, up); ++up) {
      if (std::string(name) == "_ENV") {
        lua_pushliteral(L, "slow");
        lua_rawget(L, -2);
        count = lua_tointeger(L, -1);
        break;
      }
      lua_pop(L, 1);
    }
    lua_settop(L, top);
    return count;
  };

  // A slow step of the length wanted: the spin's loop measured first, beside
  // the cheap part of the largest sort.
  long long spin = 1000;
  {
    auto state = unwatched_state(sorting_addon(counts[std::size(counts) - 1], spin), limits);
    ASSERT_NE(state, nullptr);
    const auto [cheap, slow] = calibrated(*state);
    const auto wanted = std::max<std::chrono::nanoseconds>(LEAST_SLOW_STEP, cheap / 4);
    spin = std::max<long long>(spin, spin * wanted.count() / std::max<long long>(1, slow.count()));
  }
  int shown = 0;
  for (const int count : counts) {
    for (int take = 0; take < MOST_TAKES; ++take) {
      auto state = unwatched_state(sorting_addon(count, spin), limits);
      ASSERT_NE(state, nullptr);
      const auto [cheap, slow] = calibrated(*state);
      ASSERT_EQ(slow_comparisons(*state), 0);
      const auto limit = 2 * cheap + 4 * slow;
      const lua_Integer fit = limit / slow + 1;
      korvex_lua::detail::Context& ctx = state->ctx();
      korvex_lua::detail::begin_run(ctx, korvex_lua::Clock::now() + limit);
      const auto spent = cpu_of([&] {
        const auto done = state->fire("Korvex.Think", {0.016}, [](const korvex_lua::detail::HookFailure& failure) {
          ADD_FAILURE() << failure.error.text;
        });
        EXPECT_FALSE(done) << "the sort ran whole";
      });
      ctx.guard.deadline.reset();
      EXPECT_TRUE(ctx.guard.stopped);
      const lua_Integer ran = slow_comparisons(*state);
      if (ran == 0) continue;  // stopped before its steps turned slow: taken again
      ++shown;
      const lua_Integer most = std::max(STEPS_BETWEEN_LOOKS + 1, 2 * fit);
      std::printf(
          "  %d numbers, then slow steps: cheap part %.2f ms, slow steps of %.2f ms, limit %.2f ms: %lld "
          "slow steps ran (at most %lld), %.1f ms in all\n",
          count, ms(cheap), ms(slow), ms(limit), static_cast<long long>(ran), static_cast<long long>(most), ms(spent));
      EXPECT_LE(ran, most) << count << " numbers, then " << ran << " slow steps past a limit of " << ms(limit)
                           << " ms that " << fit << " of them fill";
      break;
    }
    if (HasFailure()) return;
  }
  std::printf("  %d of %zu sorts reached their slow steps within the limit\n", shown, std::size(counts));
}

}  // namespace
