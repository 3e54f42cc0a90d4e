// The scheduler's costs on the engine's main thread and on its worker:
//  - the process callback of a KorvexScheduler that is set up, on the frames
//    between its steps, beside the callback of one that isn't (which returns
//    at once): the cost of an engine frame with the node in the tree;
//  - one full step over 32 watched KorvexGuestViews of the stand-in (no guest
//    connected, so each refuses its stage and the stages are tried again at
//    every step), driven on a manual clock;
//  - one pass of the measurement worker over 32 real processes, beside a bare
//    read of /proc/<pid>/stat for each of them.
// The worker's sampling never runs on the main thread: the step only moves a
// list and a map under the shared record's locks.
//
// Run by hand: scheduler_bench. Figures are the best of several runs.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "../tests/support/scheduler_files.hpp"
#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/resource.hpp"
#include "korvex/base/system.hpp"
#include "korvex/core/plan/world_plan.hpp"
#include "korvex/core/registry/router_registry.hpp"
#include "korvex/core/scenario/scenario_files.hpp"
#include "korvex/host/scheduler/scheduler.hpp"
#include "korvex/testing/child_process.hpp"
#include "korvex/testing/timing.hpp"

namespace {

namespace fs = std::filesystem;
namespace ks = korvex_host::scheduler;
using godot::Node;
using godot::String;

constexpr int GAMES = 32;
constexpr int FRAMES = 2000;

using korvex_godot::testing::write_file;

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

// The views of the stand-in, reached through the engine as a script would.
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

double frame_us(godot::SceneTree& tree) {
  return korvex_testing::best_seconds(5,
                                      [&] {
                                        for (int i = 0; i < FRAMES; ++i) tree.process_frame(1.0 / 60);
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

}  // namespace

int main() {
  const fs::path root = fs::temp_directory_path() /
                        ("korvex_scheduler_bench_" + std::to_string(korvex_base::system::current_process_id()));
  fs::remove_all(root);
  write_scenario(root);
  write_file(root / "shaders" / "composite_layer.gdshader", "shader_type spatial;\n");
  godot::ResourceLoader::get_singleton()->set_project_folder(root.string());
  godot::RenderingServer::get_singleton()->standin_set_renderer("d3d12", true);
  godot::GDExtension library;
  if (library.open(KORVEX_GODOT_LIBRARY, "korvex_godot_init").utf8() != "") {
    std::fprintf(stderr, "the extension didn't load\n");
    return 1;
  }
  library.initialize();

  std::vector<Node*> views;
  for (int i = 0; i < GAMES; ++i) views.push_back(static_cast<Node*>(godot::ClassDB::instantiate("KorvexGuestView")));

  // The process callback between steps, beside one that returns at once.
  double idle_us = 0, between_us = 0;
  {
    godot::SceneTree idle_tree, busy_tree;
    idle_tree.get_root()->add_child(static_cast<Node*>(godot::ClassDB::instantiate("KorvexScheduler")));
    auto* busy = static_cast<Node*>(godot::ClassDB::instantiate("KorvexScheduler"));
    busy_tree.get_root()->add_child(busy);
    String set_up = busy->call("setup", String((root / "scenario.toml").string()), String((root / "routers").string()));
    if (!set_up.is_empty()) {
      std::fprintf(stderr, "setup: %s\n", set_up.utf8().c_str());
      return 1;
    }
    for (int i = 0; i < GAMES; ++i) busy->call("watch", String("g" + std::to_string(i)), views[i]);
    busy_tree.process_frame(1.0 / 60);  // the first step; the next is a second away
    for (int round = 0; round < 3; ++round) {
      idle_us = frame_us(idle_tree);
      between_us = frame_us(busy_tree);
    }
  }

  // A full step over 32 watched views, a second apart on a manual clock.
  double step_us = 0;
  {
    auto registry = korvex_core::registry::load_installed_routers(root / "routers");
    auto scenario = korvex_core::scenario::load_scenario(root / "scenario.toml");
    if (!registry || !scenario) return 1;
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
    if (!child) return 1;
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
  library.close();
  fs::remove_all(root);

  std::printf("scheduler_bench (best of several runs)\n");
  std::printf("  process callback between steps:  %8.3f us/frame  (empty callback %8.3f us/frame, x%.2f)\n", between_us,
              idle_us, idle_us > 0 ? between_us / idle_us : 0.0);
  std::printf("  full step, %d watched views:     %8.2f us\n", GAMES, step_us);
  std::printf(
      "  worker pass, %d processes:       %8.1f us  (bare /proc/<pid>/stat read of each: %8.1f us; %zu measured)\n",
      GAMES, pass_s * 1e6, bare_s * 1e6, measured);
  std::printf("  sampling on the main thread:        none (the step moves a list and a map under the locks)\n");
  return 0;
}
