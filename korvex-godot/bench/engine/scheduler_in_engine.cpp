// The scheduler's costs on the engine's main thread and on its worker, inside
// the engine, run by engine_bench through the library of the extension's
// cases (figures are the best of several runs):
//   - the _process of a KorvexScheduler that is set up and watches 32 views,
//     on the frames between its steps, called as the engine calls it, beside
//     that of one that isn't set up (which returns at once);
//   - one full step over 32 KorvexGuestViews of the engine (no guest
//     connected, so each refuses its stage and the stages are tried again at
//     every step), reached through the engine's calls as a script reaches
//     them, driven on a manual clock;
//   - one pass of the measurement worker over 32 real processes, beside a
//     bare read of /proc/<pid>/stat for each of them.
// The worker's sampling never runs on the main thread: the step only moves a
// list and a map under the shared record's locks.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine_figures.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "in_engine.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/host/scheduler/scheduler.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/scratch.hpp"
#include "korvex/testing/timing.hpp"
#include "support/scheduler_files.hpp"

namespace {

namespace fs = std::filesystem;
namespace ks = korvex_host::scheduler;
using godot::Node;
using godot::String;
using korvex_godot::engine_testing::frames;
using korvex_godot::engine_testing::instantiate;
using korvex_godot::engine_testing::tree;
using korvex_godot::testing::write_file;

constexpr int GAMES = 32;
constexpr int FRAMES = 2000;

// 32 background games, g0 to g31, each with a system block of 1 GB.
void write_scenario(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> instances;
  for (int i = 0; i < GAMES; ++i) {
    std::string id = "g" + std::to_string(i);
    write_file(root / "routers" / id / "router.toml",
               korvex_godot::testing::router_toml(
                   id, id, korvex_godot::testing::block_toml(id + ".main", "system", "\"audio\"", 1.0)));
    instances.emplace_back(id, id + ".main");
  }
  write_file(root / "scenario.toml", korvex_godot::testing::scenario_toml("Bench", instances));
}

// The views of the engine, reached through its calls as a script would.
class EngineViews final : public ks::SchedulerSide {
 public:
  bool view_exists(ks::ViewId id) override { return godot::ObjectDB::get_instance(id) != nullptr; }
  std::uint32_t guest_pid(ks::ViewId id) override {
    return std::uint32_t(int64_t(godot::ObjectDB::get_instance(id)->call("get_guest_pid")));
  }
  bool set_stage(ks::ViewId id, const ks::RunValues& s) override {
    return bool(godot::ObjectDB::get_instance(id)->call("set_stage", double(s.frame_cap), double(s.resolution_scale),
                                                        s.low_priority, s.eco));
  }
  bool sleep_game(ks::ViewId id) override { return bool(godot::ObjectDB::get_instance(id)->call("sleep_game")); }
  bool wake_game(ks::ViewId id) override { return bool(godot::ObjectDB::get_instance(id)->call("wake_game")); }
  bool is_asleep(ks::ViewId id) override { return bool(godot::ObjectDB::get_instance(id)->call("is_asleep")); }
  void print(const std::string&) override {}
  void game_slept(const std::string&, const std::string&) override {}
  void game_woke(const std::string&) override {}
};

// Microseconds a call of the callback, best of runs of 2,000 calls.
double callback_us(const korvex_godot::engine_bench::ProcessCallback& process) {
  return korvex_testing::best_seconds(5,
                                      [&] {
                                        for (int i = 0; i < FRAMES; ++i) process(1.0 / 60);
                                      }) /
         FRAMES * 1e6;
}

bool bare_stat_read(std::uint32_t pid) {
  char buffer[1024];
  std::string path = "/proc/" + std::to_string(pid) + "/stat";
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool read = ::read(fd, buffer, sizeof buffer) > 0;
  ::close(fd);
  return read;
}

using DISABLED_EngineBench = korvex_godot::engine_testing::InEngine;

TEST_F(DISABLED_EngineBench, Scheduler) {
  const fs::path root = korvex_testing::scratch_folder("scheduler-bench");
  write_scenario(root);

  std::vector<Node*> views;
  for (int i = 0; i < GAMES; ++i) views.push_back(godot::Object_cast<Node>(instantiate("KorvexGuestView")));
  ASSERT_NE(views.back(), nullptr);

  // The callback between steps, beside one that returns at once.
  double idle_us = 0, between_us = 0;
  {
    auto* idle = godot::Object_cast<Node>(instantiate("KorvexScheduler"));
    auto* busy = godot::Object_cast<Node>(instantiate("KorvexScheduler"));
    tree()->get_root()->add_child(idle);
    tree()->get_root()->add_child(busy);
    String set_up = busy->call("setup", String((root / "scenario.toml").string()), String((root / "routers").string()));
    ASSERT_TRUE(set_up.is_empty()) << set_up.utf8();
    for (int i = 0; i < GAMES; ++i) ASSERT_TRUE(bool(busy->call("watch", String("g" + std::to_string(i)), views[i])));
    frames(1);  // the first step; the next is a second away
    korvex_godot::engine_bench::ProcessCallback idle_process(idle, "KorvexScheduler"),
        busy_process(busy, "KorvexScheduler");
    ASSERT_TRUE(idle_process && busy_process);
    for (int round = 0; round < 3; ++round) {
      idle_us = callback_us(idle_process);
      between_us = callback_us(busy_process);
    }
    // Leaving the tree joins the busy one's worker.
    tree()->get_root()->remove_child(busy);
    godot::Object::free_object(busy);
  }

  // A full step over 32 watched views, a second apart on a manual clock.
  double step_us = 0;
  {
    auto registry = korvex_core::registry::load_installed_routers(root / "routers");
    auto scenario = korvex_core::scenario::load_scenario(root / "scenario.toml");
    ASSERT_TRUE(registry && scenario);
    korvex_host::ManualClock clock;
    ks::SchedulerPlatform platform = ks::SchedulerPlatform::system();
    platform.clock = &clock;
    ks::Scheduler scheduler(platform);
    EngineViews side;
    scheduler.set_model(
        ks::SleepScheduler(korvex_core::plan::plan_world(*scenario, *registry), *registry, ks::NODE_SLEEP_CONFIG),
        side);
    for (int i = 0; i < GAMES; ++i) scheduler.watch("g" + std::to_string(i), views[i]->get_instance_id());
    scheduler.step(side);
    constexpr int STEPS = 200;
    step_us = korvex_testing::best_seconds(5,
                                           [&] {
                                             for (int i = 0; i < STEPS; ++i) {
                                               clock.advance(ks::STEP_INTERVAL);
                                               scheduler.step(side);
                                             }
                                           }) /
              STEPS * 1e6;
  }
  for (Node* view : views) godot::Object::free_object(view);

  // One worker pass over 32 real processes, beside a bare /proc read of each.
  std::vector<korvex_testing::ChildProcess> children;
  std::vector<ks::WatchedProcess> processes;
  for (int i = 0; i < GAMES; ++i) {
    auto child = korvex_testing::ChildProcess::start("/bin/sleep", {"60"});
    ASSERT_TRUE(child);
    processes.push_back({"g" + std::to_string(i), child->pid()});
    children.push_back(std::move(*child));
  }
  ks::SchedulerShared shared;
  shared.set_watched(processes);
  korvex_platform::ProcessSampler sampler;
  ks::measure_once(shared, sampler);
  const auto [bare_s, pass_s] = korvex_testing::best_seconds_in_turns(
      20,
      [&] {
        for (const auto& p : processes) bare_stat_read(p.pid);
      },
      [&] { ks::measure_once(shared, sampler); });
  const std::size_t measured = shared.take_measurements().size();
  for (auto& child : children) child.kill();
  fs::remove_all(root);
  EXPECT_EQ(measured, size_t(GAMES));

  std::printf("scheduler (best of several runs)\n");
  std::printf(
      "  _process between steps, 32 watched views:  %8.3f us   (not set up, returning at once: %8.3f us, x%.2f)\n",
      between_us, idle_us, idle_us > 0 ? between_us / idle_us : 0.0);
  std::printf("  full step, %d watched views:               %8.2f us\n", GAMES, step_us);
  std::printf(
      "  worker pass, %d processes:                 %8.1f us   (bare /proc/<pid>/stat read of each: %8.1f us, x%.2f)\n",
      GAMES, pass_s * 1e6, bare_s * 1e6, pass_s / bare_s);
  std::printf("  sampling on the main thread: none (the step moves a list and a map under the locks)\n");
  std::fflush(stdout);
}

}  // namespace
