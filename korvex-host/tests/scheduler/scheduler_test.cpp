// The scheduler's step and events over fake views and a manual clock: the
// one-second rhythm, the stage lines, the RAM guard's order and thresholds,
// the player's requests, events that views refuse, the measurements, and the
// worker's start, failure and restart. The fake views log every call; one that
// is gone counts any touch.
#include "korvex/host/scheduler/scheduler.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>

#include "korvex/testing/eventually.hpp"
#include "sleep_plan.hpp"

namespace korvex_host::scheduler {
namespace {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

struct FakeView {
  bool exists = true;
  std::uint32_t pid = 0;  // 0: no guest connected
  bool asleep = false;
  Log calls;
};

class FakeSide final : public SchedulerSide {
 public:
  std::map<ViewId, FakeView> views;
  Log log;  // lines and signals, in order
  int gone_touched = 0;

  bool view_exists(ViewId view) override {
    auto it = views.find(view);
    return it != views.end() && it->second.exists;
  }
  std::uint32_t guest_pid(ViewId view) override {
    FakeView* v = live(view);
    return v ? v->pid : 0;
  }
  bool set_stage(ViewId view, const RunValues& s) override {
    FakeView* v = live(view);
    if (!v) return false;
    v->calls.push_back(fmt::format("stage {} {} {} {}", s.frame_cap, s.resolution_scale, s.low_priority, s.eco));
    return v->pid != 0;
  }
  bool sleep_game(ViewId view) override {
    FakeView* v = live(view);
    if (!v) return false;
    v->calls.push_back("sleep");
    if (v->pid == 0) return false;
    v->asleep = true;
    return true;
  }
  bool wake_game(ViewId view) override {
    FakeView* v = live(view);
    if (!v) return false;
    v->calls.push_back("wake");
    return std::exchange(v->asleep, false);
  }
  bool is_asleep(ViewId view) override {
    FakeView* v = live(view);
    return !v || v->asleep;
  }
  void print(const std::string& line) override { log.push_back(line); }
  void game_slept(const std::string& router, const std::string& reason) override {
    log.push_back(fmt::format("game_slept({}, {})", router, reason));
  }
  void game_woke(const std::string& router) override { log.push_back(fmt::format("game_woke({})", router)); }

  Log take_log() { return std::exchange(log, {}); }

 private:
  FakeView* live(ViewId view) {
    if (!view_exists(view)) {
      ++gone_touched;
      return nullptr;
    }
    return &views[view];
  }
};

// world (the World, 2 GB), keep (must stay awake), then three background
// games of 1.5 GB each: a and b without a picture, c with one.
struct Plan {
  WorldPlan plan;
  RouterRegistry registry;
};

Plan evening(bool c_holds_world = false) {
  Plan p;
  add_block(p.registry, "world.map", {"collision"}, 2.0);
  add_block(p.registry, "keep.vault", {"state"}, 0.25, true);
  add_block(p.registry, "a.radio", {"audio"}, 1.5);
  add_block(p.registry, "b.radio", {"audio"}, 1.5);
  add_block(p.registry, "c.cab", {"layer:color+depth"}, 1.5);
  add_game(p.plan, "world", "World Game", {{"map", "world.map"}});
  add_game(p.plan, "keep", "Keep", {{"vault", "keep.vault"}});
  add_game(p.plan, "a", "A", {{"ra", "a.radio"}});
  add_game(p.plan, "b", "B", {{"rb", "b.radio"}});
  add_game(p.plan, "c", "C", {{"cab", "c.cab"}});
  p.plan.world = c_holds_world ? "cab" : "map";
  return p;
}

SleepScheduler evening_model(bool c_holds_world = false) {
  Plan p = evening(c_holds_world);
  return SleepScheduler(p.plan, p.registry, NODE_SLEEP_CONFIG);
}

const std::vector<std::string> ROUTERS = {"world", "keep", "a", "b", "c"};

const Log EVENING_STAGES = {
    "[scheduler] world: frame cap none, resolution x1, normal priority",
    "[scheduler] keep: frame cap 30, resolution x0.5, low priority, EcoQoS",
    "[scheduler] a: frame cap 30, resolution x0.5, low priority, EcoQoS",
    "[scheduler] b: frame cap 30, resolution x0.5, low priority, EcoQoS",
    "[scheduler] c: frame cap 30, resolution x1, low priority, EcoQoS",
};

// A sampler's readings: every process uses `working_set` bytes, `gpu` bytes
// of GPU memory and `*cpu` of processor time at `*at` (the steady clock
// without them); process `ended` can't be read. `sampled` is set at each read.
struct Readings {
  std::uint64_t working_set = 0;
  std::uint64_t gpu = 0;
  const std::chrono::nanoseconds* cpu = nullptr;
  const std::chrono::steady_clock::time_point* at = nullptr;
  std::uint32_t ended = 0;
  std::atomic<bool>* sampled = nullptr;
};

korvex_platform::SamplerSources fake_sources(Readings r, double cpus = 1) {
  namespace kw = korvex_platform;
  kw::SamplerSources sources;
  sources.memory_usage = [r](std::uint32_t pid) -> korvex::Result<kw::process::MemoryUsage, kw::WindowsError> {
    if (r.sampled) r.sampled->store(true);
    if (pid == r.ended) return korvex::Err(kw::WindowsError{});
    return korvex::Ok(kw::process::MemoryUsage{.working_set = r.working_set});
  };
  sources.cpu_time = [r](std::uint32_t) -> korvex::Result<std::chrono::nanoseconds, kw::WindowsError> {
    return korvex::Ok(r.cpu ? *r.cpu : std::chrono::nanoseconds(0));
  };
  sources.gpu_memory = [r](std::uint32_t) -> korvex::Result<kw::process::GpuMemory, kw::WindowsError> {
    return korvex::Ok(kw::process::GpuMemory{.dedicated = r.gpu});
  };
  sources.now = [r] { return r.at ? *r.at : std::chrono::steady_clock::now(); };
  sources.cpu_count = cpus;
  return sources;
}

// A test's system: a manual clock, a free-RAM figure, a thread starter that
// can be made to fail, and a worker that waits for its stop flag.
class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerPlatform platform() {
    SchedulerPlatform p;
    p.clock = &clock;
    p.free_ram_gb = [this] {
      ++ram_reads;
      return system_free;
    };
    p.start_thread = [this](std::function<void()> body) -> korvex::Result<std::thread, std::string> {
      ++starts;
      if (failing_starts > 0) {
        --failing_starts;
        return korvex::Err(std::string("Resource temporarily unavailable"));
      }
      return korvex::Ok(std::thread(std::move(body)));
    };
    p.measure = [this](SchedulerShared& shared) {
      if (measure) return measure(shared);
      while (!shared.stop.load()) std::this_thread::sleep_for(1ms);
    };
    return p;
  }

  // Watches every router of the evening with a connected view (ids 1..5,
  // pids 101..105) and sets the model up.
  void set_up_evening() {
    for (std::size_t i = 0; i < ROUTERS.size(); ++i) {
      side.views[i + 1].pid = std::uint32_t(101 + i);
      scheduler.watch(ROUTERS[i], i + 1);
    }
    scheduler.set_model(evening_model(), side);
  }
  // One step, then a second passes.
  Log tick() {
    scheduler.step(side);
    clock.advance(STEP_INTERVAL);
    return side.take_log();
  }
  const SleepGame& game(std::string_view router) { return *scheduler.model()->find(router); }

  ManualClock clock;
  std::optional<double> system_free = 16.0;
  int ram_reads = 0;
  int starts = 0;
  int failing_starts = 0;
  // The worker's body and what it reads: the scheduler (joining the worker)
  // goes first.
  std::function<void(SchedulerShared&)> measure;
  std::atomic<bool> sampled{false};
  FakeSide side;
  Scheduler scheduler{platform()};
};

TEST_F(SchedulerTest, StepsAtMostOnceASecondOnceSetUp) {
  scheduler.step(side);
  EXPECT_EQ(ram_reads, 0);
  EXPECT_EQ(starts, 0);
  set_up_evening();
  scheduler.step(side);  // the first frame after setup steps
  EXPECT_EQ(ram_reads, 1);
  EXPECT_EQ(side.take_log(), EVENING_STAGES);
  EXPECT_TRUE(scheduler.worker_running());
  struct Row {
    std::chrono::milliseconds advance;
    int reads;
  };
  for (const Row& row :
       {Row{0ms, 1}, Row{999ms, 1}, Row{1ms, 2}, Row{500ms, 2}, Row{700ms, 3}, Row{999ms, 3}, Row{1ms, 4}}) {
    clock.advance(row.advance);
    scheduler.step(side);
    EXPECT_EQ(ram_reads, row.reads) << row.advance.count();
  }
  EXPECT_EQ(starts, 1);
}

TEST_F(SchedulerTest, ASystemFigureThatFailsEndsTheStepSilently) {
  set_up_evening();
  system_free.reset();
  EXPECT_EQ(tick(), Log{});
  EXPECT_EQ(starts, 0);
  EXPECT_FALSE(scheduler.shared()->watched().size());
  system_free = 16.0;
  EXPECT_EQ(tick(), EVENING_STAGES);
}

TEST_F(SchedulerTest, TheRamGuardSleepsTheLastFirstAndWakesTheLastSleptFirst) {
  set_up_evening();
  EXPECT_EQ(tick(), EVENING_STAGES);
  struct Row {
    double figure;
    Log log;
  };
  const std::vector<Row> rows = {
      {1.5, {}},  // exactly at the threshold: nothing sleeps
      {1.24, {"[scheduler] c asleep: free RAM 1.2 GB is low", "game_slept(c, ram guard)"}},
      {1.0, {"[scheduler] b asleep: free RAM 1.0 GB is low", "game_slept(b, ram guard)"}},
      {1.0, {"[scheduler] a asleep: free RAM 1.0 GB is low", "game_slept(a, ram guard)"}},
      {1.0, {}},  // the World and the game that must stay awake are never chosen
      {4.0, {}},  // 4.0 - 1.5 = 2.5 is short of 3.0
      {5.0, {"[scheduler] a awake", "game_woke(a)"}},
      {5.0, {"[scheduler] b awake", "game_woke(b)"}},
      {5.0, {"[scheduler] c awake", "game_woke(c)"}},
      {5.0, {}},
  };
  for (const Row& row : rows) {
    scheduler.set_ram_override_gb(row.figure);
    EXPECT_EQ(tick(), row.log) << row.figure;
  }
  for (std::size_t i = 0; i < ROUTERS.size(); ++i) EXPECT_FALSE(side.views[i + 1].asleep) << ROUTERS[i];
  EXPECT_EQ(ram_reads, 1);  // the override stands in for the system's figure
}

TEST_F(SchedulerTest, RequestsActAtOnceWithTheirLinesAndSignals) {
  EXPECT_EQ(scheduler.sleep_or_wake("a", true, side), "the scheduler isn't set up");
  set_up_evening();
  side.views[3].exists = false;  // a's view was freed
  struct Row {
    std::string router;
    bool sleep;
    std::string result;
    Log log;
  };
  const std::vector<Row> rows = {
      {"nope", true, "no game `nope` in this scenario", {}},
      {"world", true, "World Game can't sleep: the scenario's World or played Character is in it", {}},
      {"keep", true, "Keep can't sleep: its router says it must stay awake", {}},
      {"b", false, "", {}},  // awake already
      {"b", true, "", {"[scheduler] b asleep (player)", "game_slept(b, player)"}},
      {"b", true, "", {}},  // asleep already: no second signal
      {"b", false, "", {"[scheduler] b awake", "game_woke(b)"}},
      {"a", true, "", {}},  // no live view: the model holds it asleep, nothing else happens
  };
  for (const Row& row : rows) {
    EXPECT_EQ(scheduler.sleep_or_wake(row.router, row.sleep, side), row.result) << row.router;
    EXPECT_EQ(side.take_log(), row.log) << row.router;
  }
  EXPECT_EQ(game("a").state, SleepState::asleep_by_player);
  EXPECT_EQ(side.gone_touched, 0);
  EXPECT_TRUE(side.views[3].calls.empty());
}

TEST_F(SchedulerTest, RefusedStagesAndSleepsWaitForTheGuest) {
  set_up_evening();
  side.views[4].pid = 0;  // b's guest hasn't connected yet
  Log stages = EVENING_STAGES;
  stages.erase(stages.begin() + 3);
  EXPECT_EQ(tick(), stages);
  EXPECT_EQ(scheduler.sleep_or_wake("b", true, side), "");
  EXPECT_EQ(side.take_log(), Log{});
  EXPECT_EQ(scheduler.pending().size(), 2u);
  EXPECT_EQ(tick(), Log{});  // still not there: tried again
  side.views[4].pid = 104;
  EXPECT_EQ(tick(), (Log{EVENING_STAGES[3], "[scheduler] b asleep (player)", "game_slept(b, player)"}));
  EXPECT_TRUE(side.views[4].asleep);
  EXPECT_TRUE(scheduler.pending().empty());
}

// A game whose view woke it again (its process couldn't be suspended) counts
// as awake from the next step on, with its line and signal; the RAM guard may
// then choose it again.
TEST_F(SchedulerTest, AGameItsViewWokeAgainCountsAsAwake) {
  set_up_evening();
  tick();
  EXPECT_EQ(scheduler.sleep_or_wake("b", true, side), "");
  EXPECT_EQ(side.take_log(), (Log{"[scheduler] b asleep (player)", "game_slept(b, player)"}));
  side.views[4].asleep = false;
  EXPECT_EQ(tick(), (Log{"[scheduler] b awake", "game_woke(b)"}));
  EXPECT_EQ(game("b").state, SleepState::awake);
  EXPECT_EQ(tick(), Log{});
  EXPECT_EQ(side.views[4].calls, (Log{"stage 30 0.5 true true", "sleep"}));  // no wake: it was awake

  scheduler.set_ram_override_gb(1.0);
  EXPECT_EQ(tick(), (Log{"[scheduler] c asleep: free RAM 1.0 GB is low", "game_slept(c, ram guard)"}));
  side.views[5].asleep = false;
  EXPECT_EQ(tick(), (Log{"[scheduler] c awake", "game_woke(c)", "[scheduler] c asleep: free RAM 1.0 GB is low",
                         "game_slept(c, ram guard)"}));
  EXPECT_EQ(scheduler.model()->guard_stack(), std::vector<std::string>{"c"});
  // A view that stays asleep, or that is gone, changes nothing.
  side.views[5].exists = false;
  scheduler.set_ram_override_gb(1.5);
  EXPECT_EQ(tick(), Log{});
  EXPECT_EQ(game("c").state, SleepState::asleep_by_guard);
  EXPECT_EQ(side.gone_touched, 0);
}

// A refused sleep that the player's wake overtook no longer puts the game to
// sleep, and a later plain sleep request still reaches the view.
TEST_F(SchedulerTest, APendingSleepOvertakenByAWakeIsDropped) {
  set_up_evening();
  tick();
  side.views[4].pid = 0;
  EXPECT_EQ(scheduler.sleep_or_wake("b", true, side), "");
  EXPECT_EQ(scheduler.sleep_or_wake("b", false, side), "");  // the view wasn't asleep: the wake is dropped
  side.views[4].pid = 104;
  EXPECT_EQ(tick(), Log{});
  EXPECT_FALSE(side.views[4].asleep);
  EXPECT_EQ(scheduler.sleep_or_wake("b", true, side), "");
  EXPECT_EQ(side.take_log(), (Log{"[scheduler] b asleep (player)", "game_slept(b, player)"}));
  EXPECT_EQ(scheduler.sleep_or_wake("b", false, side), "");
  EXPECT_EQ(side.take_log(), (Log{"[scheduler] b awake", "game_woke(b)"}));
  EXPECT_FALSE(side.views[4].asleep);
}

// A refused stage of an earlier model that the game no longer wants is
// dropped; the new model hands out its own.
TEST_F(SchedulerTest, APendingStageTheGameNoLongerWantsIsDropped) {
  set_up_evening();
  side.views[5].pid = 0;
  tick();
  ASSERT_EQ(scheduler.pending().size(), 1u);
  scheduler.set_model(evening_model(true), side);  // c now holds the World
  side.views[5].pid = 105;
  Log log = tick();
  EXPECT_EQ(std::count(log.begin(), log.end(), "[scheduler] c: frame cap none, resolution x1, normal priority"), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), EVENING_STAGES[4]), 0);
  EXPECT_EQ(side.views[5].calls.back(), "stage 0 1 false false");
}

// No game stays suspended while the new model holds it awake.
TEST_F(SchedulerTest, ASecondSetupWakesTheGamesTheOldModelPutToSleep) {
  set_up_evening();
  tick();
  scheduler.set_ram_override_gb(1.0);
  tick();
  EXPECT_EQ(scheduler.sleep_or_wake("a", true, side), "");
  side.take_log();
  ASSERT_TRUE(side.views[3].asleep && side.views[5].asleep);
  scheduler.set_model(evening_model(), side);
  EXPECT_EQ(side.take_log(), (Log{"[scheduler] a awake", "game_woke(a)", "[scheduler] c awake", "game_woke(c)"}));
  EXPECT_FALSE(side.views[3].asleep || side.views[5].asleep);
  // The new model holds them awake: a sleep request reaches the view again.
  EXPECT_EQ(scheduler.sleep_or_wake("a", true, side), "");
  EXPECT_TRUE(side.views[3].asleep);
}

TEST_F(SchedulerTest, TheWorkerMeasuresAwakeGamesWithLiveViewsAndAGuest) {
  set_up_evening();
  side.views[2].pid = 0;         // keep: no guest yet
  side.views[3].exists = false;  // a: freed
  scheduler.watch("b", 9);       // b watched twice
  side.views[9].pid = 777;
  scheduler.watch("late", 10);  // no such game
  side.views[10].pid = 10;
  EXPECT_EQ(scheduler.sleep_or_wake("c", true, side), "");
  side.take_log();
  tick();
  EXPECT_EQ(scheduler.shared()->watched(), (std::vector<WatchedProcess>{{"world", 101}, {"b", 104}, {"b", 777}}));
  scheduler.shared()->put_measurement("world", GameMeasure{1.0, 0.5, 12.0});
  scheduler.shared()->put_measurement("keep", GameMeasure{9.0, 0, 0});
  scheduler.shared()->put_measurement("c", GameMeasure{9.0, 0, 0});
  tick();
  EXPECT_EQ(game("world").measured, (GameMeasure{1.0, 0.5, 12.0}));
  EXPECT_FALSE(game("keep").measured);
  EXPECT_FALSE(game("c").measured);
  EXPECT_TRUE(scheduler.shared()->take_measurements().empty());
  EXPECT_EQ(side.gone_touched, 0);
  EXPECT_TRUE(side.views[3].calls.empty());
}

TEST_F(SchedulerTest, AGameWatchedLateNeverGetsItsStageFromThisModel) {
  scheduler.set_model(evening_model(), side);
  side.views[1].pid = 101;
  scheduler.watch("world", 1);
  EXPECT_EQ(tick(), Log{EVENING_STAGES[0]});
  side.views[3].pid = 103;
  scheduler.watch("a", 3);
  EXPECT_EQ(tick(), Log{});
  EXPECT_TRUE(side.views[3].calls.empty());
}

// A worker that can't start: one line, no measurements, tried again at later steps.
TEST_F(SchedulerTest, AWorkerThatCannotStartIsTriedAgainLater) {
  failing_starts = 2;
  set_up_evening();
  Log first = tick();
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(first[0],
            "[scheduler] couldn't start the measurement worker (Resource temporarily unavailable); games are not "
            "measured for now");
  EXPECT_FALSE(scheduler.worker_running());
  EXPECT_EQ(tick(), Log{});
  EXPECT_EQ(starts, 2);
  tick();
  EXPECT_EQ(starts, 3);
  EXPECT_TRUE(scheduler.worker_running());
  tick();
  EXPECT_EQ(starts, 3);
}

// Leaving the tree and entering it again: the new worker measures.
TEST_F(SchedulerTest, ANewWorkerStartsWithTheStopFlagCleared) {
  korvex_platform::SamplerSources sources = fake_sources({.working_set = 3ULL << 29});
  measure = [sources](SchedulerShared& shared) {
    korvex_platform::ProcessSampler sampler(sources);
    measure_watched_processes(shared, sampler, MeasurePacing{.slices = 1, .slice = 1ms});
  };
  set_up_evening();
  tick();
  scheduler.stop_worker();
  EXPECT_FALSE(scheduler.worker_running());
  scheduler.stop_worker();  // a second leave only sets the flag
  EXPECT_TRUE(korvex_testing::eventually([&] {
    tick();
    return game("world").measured.has_value();
  }));
  EXPECT_DOUBLE_EQ(game("world").measured->ram_gb, 1.5);
  EXPECT_EQ(starts, 2);
}

// The worker looks at the stop between its pauses: leaving waits for a pause,
// never for the rest of a pass. The pass here is ten seconds of the usual
// pauses, so that a wait for its rest is many times what a busy machine adds
// to a pause.
TEST_F(SchedulerTest, LeavingJoinsTheWorkerWithinAPause) {
  constexpr MeasurePacing pacing{.slices = 500, .slice = MEASURE_PACING.slice};
  korvex_platform::SamplerSources sources = fake_sources({.sampled = &sampled});
  measure = [sources, pacing](SchedulerShared& shared) {
    korvex_platform::ProcessSampler sampler(sources);
    measure_watched_processes(shared, sampler, pacing);
  };
  set_up_evening();
  tick();
  ASSERT_TRUE(korvex_testing::eventually([&] { return sampled.load(); }));
  const auto before = std::chrono::steady_clock::now();
  scheduler.stop_worker();
  EXPECT_LT(std::chrono::steady_clock::now() - before, pacing.slices * pacing.slice / 4);
  EXPECT_FALSE(scheduler.worker_running());
}

TEST(MeasureOnce, TheFirstSampleHasNoCpuAndAnEndedProcessIsSkipped) {
  auto at = std::chrono::steady_clock::time_point{} + 1h;
  std::chrono::nanoseconds cpu{0};
  korvex_platform::ProcessSampler sampler(
      fake_sources({.working_set = 1ULL << 30, .gpu = 1ULL << 29, .cpu = &cpu, .at = &at, .ended = 8}, 2));
  SchedulerShared shared;
  shared.set_watched({{"a", 7}, {"gone", 8}});
  measure_once(shared, sampler);
  EXPECT_EQ(shared.take_measurements(), (std::map<std::string, GameMeasure>{{"a", {1.0, 0.5, 0.0}}}));
  at += 1s;
  cpu += 500ms;  // half a second of two processors' second
  measure_once(shared, sampler);
  EXPECT_EQ(shared.take_measurements(), (std::map<std::string, GameMeasure>{{"a", {1.0, 0.5, 25.0}}}));
}

}  // namespace
}  // namespace korvex_host::scheduler
