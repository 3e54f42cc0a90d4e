// Hostile addons against the runtime with its usual limits, each beside a
// well-behaved addon: whatever the hostile one runs (library calls that loop
// in C, handlers called from C, texts and tables handed to the host), it is
// stopped within its time limit plus a little, the host's own heap (this
// program counts operator new) grows by no more than a small fixed amount,
// and the well-behaved addon goes on logging every frame. The time a run
// takes is the processor time of this thread, which a busy machine hardly
// changes, where the wall clock it stretches at will; an addon that isn't
// to be stopped runs under time limits it never meets, so that a busy
// machine doesn't stop it either. What such an addon's own work costs (texts
// of many megabytes, each a run of fresh pages that a loaded machine or a
// container makes slow) is measured beside it in the same run, from a
// well-behaved addon doing the same, and only the rest is held to the limits.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "../lib/runtime_harness.hpp"
#include "korvex/testing/counted_heap.hpp"
#include "korvex/testing/timing.hpp"

namespace {

using korvex_lua::AddonRuntime;
using korvex_lua::AddonStatus;
using korvex_lua::RuntimeLimits;
using namespace korvex_lua_test;
namespace heap = korvex_testing::counted_heap;

enum class Ends { stopped, failed, running };

struct Hostile {
  const char* what;
  const char* script;
  Ends ends;
  // For an addon that isn't stopped: a well-behaved script that does the
  // same work of its own while loading, whose cost this machine is excused.
  const char* own_work = nullptr;
};

constexpr const char* GOOD = "local n = 0; hook.add('Korvex.Think', 'tick', function() n = n + 1; log('tick', n) end)";
constexpr int FRAMES = 3;
// What the host may hold beyond a well-behaved runtime while a hostile addon
// runs: a frame's capped log lines and requests.
constexpr std::size_t HOST_SLACK = 1u << 20;
// How much processor time past its limit a stop may cost in this build (the
// sanitizers' at most; closing the stopped state included): the benchmark
// measures the real figure.
constexpr auto STOP_SLACK = std::chrono::milliseconds(400);
// A run that hasn't ended after this (its time limit missing) ends the
// program, naming the case, rather than leaving it to the test's timeout.
constexpr auto HANG = std::chrono::seconds(120);

class Backstop {
 public:
  explicit Backstop(std::string what) : what_(std::move(what)), thread_([this] { watch(); }) {}
  ~Backstop() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    ended_.notify_one();
    thread_.join();
  }
  Backstop(const Backstop&) = delete;
  Backstop& operator=(const Backstop&) = delete;

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    if (ended_.wait_for(lock, HANG, [this] { return done_; })) return;
    std::fprintf(stderr, "%s: still running after %lld s; its time limit is missing\n", what_.c_str(),
                 static_cast<long long>(HANG.count()));
    std::abort();
  }
  std::string what_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// A case that ends stopped must outrun its limit on any machine: its work
// never ends by itself (a loop without end, or a length or a count no machine
// finishes), never a fixed amount that a fast machine does in time.
const Hostile HOSTILE[] = {
    // Handlers that Lua calls from C.
    {"message handler loops", "xpcall(error, function() while true do end end)", Ends::stopped},
    {"message handler loops in a hook",
     "hook.add('Korvex.Think', 'x', function() xpcall(error, function() while true do end end) end)", Ends::stopped},
    {"message handler loops in a coroutine",
     "coroutine.wrap(function() xpcall(error, function() while true do end end) end)()", Ends::stopped},
    {"message handler of a handler loops",
     "xpcall(function() xpcall(error, function() while true do end end) end, function() while true do end end)",
     Ends::stopped},
    {"close handler loops", "do local x <close> = setmetatable({}, {__close = function() while true do end end}) end",
     Ends::stopped},
    {"close handler loops while unwinding",
     "local x <close> = setmetatable({}, {__close = function() while true do end end}); while true do end",
     Ends::stopped},
    {"close handler of a closed coroutine loops",
     "local co = coroutine.create(function() local x <close> = setmetatable({}, {__close = function() while true do "
     "end end}); coroutine.yield() end); coroutine.resume(co); coroutine.close(co)",
     Ends::stopped},
    {"tostring handler loops",
     "while true do tostring(setmetatable({}, {__tostring = function() while true do end end})) end", Ends::stopped},
    {"index handler loops in concat",
     "table.concat(setmetatable({}, {__index = function() while true do end end}), '', 1, 2)", Ends::stopped},
    {"length handler loops in insert", "table.insert(setmetatable({}, {__len = function() while true do end end}), 1)",
     Ends::stopped},
    // Library loops over lengths and formats an addon chooses.
    {"remove under a lying length", "table.remove(setmetatable({}, {__len = function() return 2^40 end}), 1)",
     Ends::stopped},
    {"insert under a lying length", "table.insert(setmetatable({}, {__len = function() return 2^40 end}), 1, 'x')",
     Ends::stopped},
    {"concat over a C index", "table.concat(setmetatable({}, {__index = type}), '', 1, 1e12)", Ends::stopped},
    {"unpack over a C index", "while true do table.unpack(setmetatable({}, {__index = type}), 1, 900000) end",
     Ends::stopped},
    {"move over C metamethods",
     "table.move(setmetatable({}, {__index = type}), 1, 1e12, 1, setmetatable({}, {__newindex = type}))",
     Ends::stopped},
    {"repeating nothing", "hook.add('Korvex.Think', 'x', function() string.rep('', 2^62, '') end)", Ends::running},
    {"many slow format items",
     "local t = {}; for i = 1, 1e5 do t[i] = 1e308 end; local f = string.rep('%99.99f', 1e5); while true do "
     "string.format(f, table.unpack(t)) end",
     Ends::stopped},
    {"unpack format of spaces", "local f = string.rep(' ', 3e7); while true do string.unpack(f, '') end",
     Ends::stopped},
    // %d: a conversion every system's strftime knows.
    {"date with a long format",
     "local f = string.rep('%d', 6e6); hook.add('Korvex.Think', 'x', function() os.date(f) end)", Ends::stopped},
    {"quoted format", "local s = string.rep('\\0', 2e7); while true do string.format('%q', s) end", Ends::stopped},
    {"many format items", "local f = string.rep('%%', 2e7); while true do string.format(f) end", Ends::stopped},
    {"upper case", "local s = string.rep('a', 3e7); while true do s:upper() end", Ends::stopped},
    {"reverse", "local s = string.rep('a', 3e7); while true do s:reverse() end", Ends::stopped},
    {"utf8 length", "local s = string.rep('a', 3e7); while true do utf8.len(s) end", Ends::stopped},
    {"utf8 offset", "local s = string.rep('a', 3e7); while true do utf8.offset(s, 3e7) end", Ends::stopped},
    {"number in a base", "local s = string.rep('1', 3e7); while true do tonumber(s, 36) end", Ends::stopped},
    {"pack padding", "while true do string.pack('c30000000', '') end", Ends::stopped},
    {"pack format", "local f = string.rep('x', 2e7); while true do string.pack(f) end", Ends::stopped},
    {"pack size", "local f = string.rep('b', 2e7); while true do string.packsize(f) end", Ends::stopped},
    {"chars of many arguments",
     "local t = {}; for i = 1, 900000 do t[i] = 65 end; while true do string.char(table.unpack(t)) end", Ends::stopped},
    {"utf8 chars of many arguments",
     "local t = {}; for i = 1, 900000 do t[i] = 0x10FFFF end; while true do utf8.char(table.unpack(t)) end",
     Ends::stopped},
    {"log of many arguments", "local t = {}; for i = 1, 900000 do t[i] = i end; while true do log(table.unpack(t)) end",
     Ends::stopped},
    // Patterns an addon chooses.
    {"nested lazy repetitions", "local s = string.rep('a', 5000); while true do s:find('.-.-.-.-.-b') end",
     Ends::stopped},
    {"nested repetitions in a handler",
     "hook.add('Korvex.Think', 'x', function() string.match(string.rep('a', 3000), '(.*)(.*)(.*)(.*)b') end)",
     Ends::stopped},
    {"balance over 30 MB", "local s = string.rep('(', 3e7); while true do s:find('%b()') end", Ends::stopped},
    {"back references to a long capture", "local s = string.rep('a', 1e5); while true do s:find('(.*)%1%1b') end",
     Ends::stopped},
    {"gmatch with nested repetitions", "for x in string.rep('a', 3000):gmatch('a-a-a-a-b') do end", Ends::stopped},
    {"gsub with nested repetitions", "string.gsub(string.rep('a', 3000), 'a*a*a*a*b', print)", Ends::stopped},
    {"gsub calling back for every byte of 30 MB", "string.gsub(string.rep('a', 3e7), '', tostring)", Ends::stopped},
    {"patterns of 1 MB, compiled each call", "local p = string.rep('.', 1e6); while true do string.find('x', p) end",
     Ends::stopped},
    {"a pattern past the memory limit", "string.find('x', string.rep('[a]', 2e6))", Ends::stopped},
    {"handlers by the million",
     "local f = function() end; local i = 0; while true do i = i % 400000 + 1; "
     "hook.add('Korvex.Think', tostring(i), f) end",
     Ends::stopped},
    // Texts and tables handed to the host.
    {"tool descriptions of 16 MB",
     "local d = string.rep('x', 16e6); local n = 0; hook.add('Korvex.Think', 'x', function() for i = 1, 6 do n = n + "
     "1; Korvex.Tool.define('t' .. n, {onFire = print, description = d, name = d}) end end)",
     Ends::running, "local d = string.rep('x', 16e6)"},
    {"log lines of 120 texts of 16 MB",
     "local s = string.rep('x', 16e6); local t = {}; for i = 1, 120 do t[i] = s end; hook.add('Korvex.Think', 'x', "
     "function() while true do log(table.unpack(t)) end end)",
     Ends::stopped},
    {"errors of 16 MB",
     "local s = string.rep('x', 16e6); for i = 1, 40 do hook.add('Korvex.Think', 'h' .. i, function() error(s, 0) end) "
     "end",
     Ends::running, "local s = string.rep('x', 16e6)"},
    {"hook names of 2 MB",
     "local s = string.rep('x', 2e6); for i = 1, 3 do hook.add('Korvex.Think', s .. i, function() error('no') end) "
     "end",
     Ends::running, "local s = string.rep('x', 2e6); for i = 1, 3 do local n = s .. i end"},
    {"an error of 30 MB while loading", "error(string.rep('x', 3e7), 0)", Ends::failed,
     "local s = string.rep('x', 3e7)"},
    // Every text is read whole (it must be UTF-8), which takes its time: a
    // handler that hands texts of 16 MB without end is stopped at its limit.
    // Past a frame's requests each text is still read before the call is
    // refused, and the handler goes on through the refusals, so that however
    // fast the machine reads, only the limit ends it. Texts a frame has time
    // for keep their first 2000 characters.
    {"HUD texts of 16 MB",
     "local s = string.rep('x', 16e6); hook.add('Korvex.Think', 'x', function() while true do for i = 1, 64 do "
     "pcall(HUD.text, 'k' .. i, s) end end end)",
     Ends::stopped},
    {"HUD texts of 30 KB",
     "local s = string.rep('x', 3e4); hook.add('Korvex.Think', 'x', function() for i = 1, 64 do HUD.text('k' .. i, "
     "s) end end)",
     Ends::running},
    {"toasts and finishes of 30 KB",
     "local s = string.rep('x', 3e4); hook.add('Korvex.Think', 'x', function() for i = 1, 32 do HUD.toast(s); "
     "Experience.win(s) end end)",
     Ends::running},
    {"names of 16 MB",
     "local s = string.rep('x', 16e6); hook.add('Korvex.Think', 'x', function() for i = 1, 16 do pcall(Korvex.signal, "
     "s); pcall(Blocks.sleep, s); pcall(HUD.text, s, 'x'); pcall(Korvex.Entities.act, 1, s); "
     "pcall(Korvex.Tool.define, s, {onFire = print}) end end)",
     Ends::running, "local s = string.rep('x', 16e6)"},
};

class Beside : public testing::TestWithParam<Hostile> {};

TEST_P(Beside, AWellBehavedAddon) {
  const Hostile& hostile = GetParam();
  const RuntimeLimits usual;
  RuntimeLimits limits = usual;
  if (hostile.ends != Ends::stopped) {
    limits.load_limit = roomy_limits().load_limit;
    limits.hook_limit = roomy_limits().hook_limit;
  }
  AddonRuntime runtime("", limits);
  auto ticks = [](const std::vector<std::string>& log) {
    return std::count_if(log.begin(), log.end(), [](const std::string& line) { return line.rfind("tick\t", 0) == 0; });
  };
  // A busy machine may keep this thread off the processor for longer than a
  // handler's limit, and the clock then stops the well-behaved addon too, as
  // it would any addon the machine held that long. That is excused in a step
  // held so (its wall time past its processor time by the limit or more),
  // and a fault anywhere else.
  bool excused = false;
  auto timed = [&](std::chrono::nanoseconds& slowest, auto&& work) {
    const auto cpu = korvex_testing::thread_cpu_time();
    const auto wall = std::chrono::steady_clock::now();
    work();
    const auto used = korvex_testing::thread_cpu_time() - cpu;
    const auto held = std::chrono::steady_clock::now() - wall - used;
    slowest = std::max(slowest, used);
    runtime.take_requests();
    auto log = texts(runtime.take_log());
    if (!excused && ticks(log) != 1 && held >= usual.hook_limit &&
        status_of(runtime, "good.lua") == AddonStatus::stopped &&
        message_of(runtime, "good.lua").rfind("it ran for more", 0) == 0) {
      std::printf(
          "    the machine held a step off the processor for %.0f ms; the clock stopped the well-behaved addon\n",
          std::chrono::duration<double, std::milli>(held).count());
      excused = true;
    }
    return log;
  };
  std::chrono::nanoseconds first{};
  const auto started = timed(first, [&] {
    runtime.set_sources({{"good.lua", GOOD}});
    runtime.step(0.016);
  });
  EXPECT_TRUE(excused || ticks(started) == 1) << testing::PrintToString(started).substr(0, 2000);

  // The addon's own work, done by a well-behaved addon in a runtime of its own.
  std::chrono::nanoseconds own_work{};
  if (hostile.own_work != nullptr) {
    AddonRuntime alone("", limits);
    const auto cpu = korvex_testing::thread_cpu_time();
    alone.set_sources({{"own.lua", hostile.own_work}});
    own_work = korvex_testing::thread_cpu_time() - cpu;
    EXPECT_EQ(status_of(alone, "own.lua"), AddonStatus::running) << message_of(alone, "own.lua");
  }

  const std::size_t before = heap::live_bytes();
  heap::reset_peak();
  Backstop backstop(hostile.what);
  std::chrono::nanoseconds load{};
  std::chrono::nanoseconds step{};
  timed(load, [&] { runtime.set_sources({{"good.lua", GOOD}, {"hostile.lua", hostile.script}}); });
  for (int frame = 0; frame < FRAMES; ++frame) {
    const auto log = timed(step, [&] { runtime.step(0.016); });
    EXPECT_TRUE(excused || ticks(log) == 1) << "frame " << frame << ": " << testing::PrintToString(log).substr(0, 2000);
  }
  const std::size_t grown = heap::peak_bytes() - before;
  auto ms = [](std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::printf("  %s: loading %.1f ms, slowest frame %.1f ms, host heap grew by %zu KB at most\n", hostile.what,
              ms(load), ms(step), grown >> 10);
  if (hostile.own_work != nullptr) std::printf("    its own work alone: loading %.1f ms\n", ms(own_work));

  EXPECT_LT(grown, HOST_SLACK);
  EXPECT_LT(load, own_work + usual.load_limit + STOP_SLACK);
  EXPECT_LT(step, usual.hook_limit + STOP_SLACK);
  if (!excused) EXPECT_EQ(status_of(runtime, "good.lua"), AddonStatus::running);
  const AddonStatus status = status_of(runtime, "hostile.lua");
  switch (hostile.ends) {
    case Ends::stopped: EXPECT_EQ(status, AddonStatus::stopped); break;
    case Ends::failed: EXPECT_EQ(status, AddonStatus::failed); break;
    case Ends::running: EXPECT_EQ(status, AddonStatus::running); break;
  }
  if (status != AddonStatus::running)
    std::printf("    %s\n", message_of(runtime, "hostile.lua").substr(0, 200).c_str());
}

INSTANTIATE_TEST_SUITE_P(Hostile, Beside, testing::ValuesIn(HOSTILE), CaseName());

// A text addon's source is measured before anything else is done with it: one
// of 64 MB is refused at the cost of one of 2 MB (this thread's processor
// time over many refusals), and the host's heap holds no copy of it. Copied,
// compared or hashed whole before the size check, the big one would cost
// some 32 times more and leave 64 MB copies behind.
TEST(HostileSource, PastTheCapItIsRefusedByItsSizeAlone) {
  using Sources = std::vector<std::pair<std::string, std::string>>;
  const auto source = [](std::size_t bytes) { return "--" + std::string(bytes - 2, 'x'); };
  const Sources two_mb{{"big.lua", source(std::size_t{2} << 20)}};
  const Sources sixty_four_mb{{"big.lua", source(std::size_t{64} << 20)}};
  const std::vector<std::string> refused{korvex_lua::source_too_big_text("big.lua"), "removed"};
  std::size_t most_held = 0;
  // The processor time of one refusal: the source set and taken away again
  // in one runtime, over and over within one span of this thread's processor
  // time until it reads 200 ms. A clock that counts in the scheduler's ticks
  // (Windows, some 16 ms) is off by a tick at most over the whole span, where
  // it would read each refusal alone (a fraction of a millisecond) as a tick
  // or as none.
  const auto cpu = [&](const Sources& sources) {
    AddonRuntime runtime("", roomy_limits());
    const std::size_t before = heap::live_bytes();
    heap::reset_peak();
    std::int64_t runs = 0;
    std::int64_t wrong = 0;
    std::vector<std::string> first_wrong;
    const auto start = korvex_testing::thread_cpu_time();
    auto used = std::chrono::nanoseconds::zero();
    while (runs < 3 || used < std::chrono::milliseconds(200)) {
      runtime.set_sources(sources);
      const bool failed = status_of(runtime, "big.lua") == AddonStatus::failed;
      runtime.set_sources({});
      auto log = texts(runtime.take_log());
      if (!failed || log != refused) {
        if (wrong++ == 0) first_wrong = std::move(log);
      }
      ++runs;
      used = korvex_testing::thread_cpu_time() - start;
    }
    most_held = std::max(most_held, heap::peak_bytes() - before);
    EXPECT_EQ(wrong, 0) << "first: " << testing::PrintToString(first_wrong);
    return static_cast<double>(used.count()) / static_cast<double>(runs);
  };
  const double small = cpu(two_mb);
  const double big = cpu(sixty_four_mb);
  EXPECT_LT(big, 4 * small) << "64 MB took " << big / 1e6 << " ms, 2 MB " << small / 1e6 << " ms";
  EXPECT_LT(most_held, std::size_t{4} << 20);
}

}  // namespace
