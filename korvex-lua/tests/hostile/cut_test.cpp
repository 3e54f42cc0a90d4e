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
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "../../src/api/state.hpp"
#include "../lib/runtime_harness.hpp"
#include "korvex/testing/timing.hpp"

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

double ms(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

std::string addon(const Step& step, double size) {
  return "N = " + std::to_string(static_cast<long long>(size)) + "; " + step.setup +
         "; hook.add('Korvex.Think', 'step', function() " + step.step + " end)";
}

// The step's addon in a state of its own, loaded with no deadline, and
// nothing that watches its runs.
std::unique_ptr<korvex_lua::detail::State> unwatched_state(const Step& step, double size, const RuntimeLimits& limits) {
  auto built = korvex_lua::detail::build_state("step.lua", std::make_shared<korvex_lua::HostState>(), limits);
  if (!built) {
    ADD_FAILURE() << built.error();
    return nullptr;
  }
  auto state = std::move(*built);
  const auto loaded = state->run_chunk(addon(step, size), "@step.lua");
  if (!loaded) {
    ADD_FAILURE() << loaded.error().text;
    return nullptr;
  }
  return state;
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
  std::chrono::nanoseconds stopped{};
  for (int run = 0; run < runs; ++run) {
    AddonRuntime runtime("", cut);
    runtime.set_sources({{"step.lua", addon(step, size)}});
    ASSERT_EQ(status_of(runtime, "step.lua"), AddonStatus::running) << message_of(runtime, "step.lua");
    stopped += cpu_of([&] { runtime.step(0.016); });
    EXPECT_EQ(status_of(runtime, "step.lua"), AddonStatus::stopped);
    EXPECT_EQ(message_of(runtime, "step.lua").rfind("it ran for more than", 0), 0u) << message_of(runtime, "step.lua");
  }

  // The same cut with no watchdog: the deadline passes unseen but by the
  // running thread itself.
  std::chrono::nanoseconds alone{};
  for (int run = 0; run < runs; ++run) {
    auto state = unwatched_state(step, size, cut);
    ASSERT_NE(state, nullptr);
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
  std::printf("  %s of %.0f: whole %.1f ms, cut at %.1f ms after %.1f ms, with no watchdog after %.1f ms%s\n",
              step.what, size, ms(took / runs), ms(cut.hook_limit), ms(stopped / runs), ms(alone / runs),
              runs > 1 ? (" (" + std::to_string(runs) + " runs each)").c_str() : "");
  EXPECT_LT(stopped, took / CUT_PART);
  EXPECT_LT(alone, took / CUT_PART);
}

INSTANTIATE_TEST_SUITE_P(Steps, Cut, testing::ValuesIn(STEPS), CaseName());

}  // namespace
