// What the scheduler node and its measurement worker share, and the worker's
// body. The node's step (scheduler.hpp) puts the list of processes to measure
// here and takes the measurements out; the worker copies the list, samples each
// process with no lock held, and puts each measurement back under the router
// id. Two locks, one per part, each held only to copy, insert or move; nobody
// ever holds both.
//
//   node step:  take_measurements() (lock 2), then set_watched() (lock 1)
//   worker:     watched() (lock 1), sample, put_measurement() (lock 2), pause
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvex/host/scheduler/sleep_scheduler.hpp"
#include "korvex/platform/processes/sampling.hpp"

namespace korvex_host::scheduler {

// An awake game's guest process, as the node's step lists it.
struct WatchedProcess {
  std::string router;
  std::uint32_t pid = 0;
  bool operator==(const WatchedProcess&) const = default;
};

class SchedulerShared {
 public:
  // The node's side.
  void set_watched(std::vector<WatchedProcess> processes);
  std::map<std::string, GameMeasure> take_measurements();

  // The worker's side.
  std::vector<WatchedProcess> watched() const;
  void put_measurement(const std::string& router, const GameMeasure& measure);

  // Set by the node when it leaves the tree; cleared by the node before it
  // starts a new worker (the old one has been joined by then).
  std::atomic<bool> stop{false};

 private:
  mutable std::mutex watched_lock_;
  std::vector<WatchedProcess> watched_;
  std::mutex measurements_lock_;
  std::map<std::string, GameMeasure> measurements_;
};

std::shared_ptr<SchedulerShared> new_scheduler_shared();

// How the worker paces itself: after each pass `slices` pauses of `slice`
// each, looking at the stop flag before every one.
struct MeasurePacing {
  int slices = 50;
  std::chrono::milliseconds slice{20};
};
inline constexpr MeasurePacing MEASURE_PACING{};

// A process's sample as the scheduler counts it: GB of 2^30 bytes, and a CPU
// percent of 0 on the first sample of a process.
GameMeasure measure_of(const korvex_platform::ProcessSample& sample);

// One pass: samples every watched process in order and stores what could be
// sampled (a process that has ended is skipped).
void measure_once(SchedulerShared& shared, korvex_platform::ProcessSampler& sampler);

// The worker's body: passes and pauses until the stop flag is set.
void measure_watched_processes(SchedulerShared& shared, korvex_platform::ProcessSampler& sampler,
                               MeasurePacing pacing = MEASURE_PACING);

}  // namespace korvex_host::scheduler
