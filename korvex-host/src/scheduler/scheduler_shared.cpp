// The shared record's locked moves and the measurement worker's passes.
#include "korvex/host/scheduler/scheduler_shared.hpp"

#include <thread>
#include <utility>

namespace korvex_host::scheduler {

namespace {
// Passes data between the scheduler's step and the measuring worker: the processes to watch go one
// way and the measurements come back the other. Each direction has its own lock, held only for a
// move, a copy or a single insert, so the sampling itself runs with neither held. The worker
// repeats measure_once() until the stop flag is set.
constexpr double BYTES_PER_GB = 1024.0 * 1024.0 * 1024.0;
}  // namespace

void SchedulerShared::set_watched(std::vector<WatchedProcess> processes) {
  std::lock_guard lock(watched_lock_);
  watched_ = std::move(processes);
}

// Leaves the map empty, so each measurement is handed over once; until then a newer one for the
// same router overwrites it.
std::map<std::string, GameMeasure> SchedulerShared::take_measurements() {
  std::lock_guard lock(measurements_lock_);
  return std::exchange(measurements_, {});
}

std::vector<WatchedProcess> SchedulerShared::watched() const {
  std::lock_guard lock(watched_lock_);
  return watched_;
}

void SchedulerShared::put_measurement(const std::string& router, const GameMeasure& measure) {
  std::lock_guard lock(measurements_lock_);
  measurements_[router] = measure;
}

std::shared_ptr<SchedulerShared> new_scheduler_shared() { return std::make_shared<SchedulerShared>(); }

// A working set of 3221225472 bytes becomes 3.0. A missing CPU figure counts as 0.
GameMeasure measure_of(const korvex_platform::ProcessSample& sample) {
  return GameMeasure{.ram_gb = double(sample.working_set) / BYTES_PER_GB,
                     .vram_gb = double(sample.gpu_dedicated) / BYTES_PER_GB,
                     .cpu_pct = sample.cpu_percent.value_or(0.0)};
}

void measure_once(SchedulerShared& shared, korvex_platform::ProcessSampler& sampler) {
  for (const auto& process : shared.watched()) {
    auto sample = sampler.sample(process.pid);
    // A process that can't be sampled is passed over, and a measurement of it still waiting to be
    // taken stays.
    if (!sample) continue;
    shared.put_measurement(process.router, measure_of(*sample));
  }
}

void measure_watched_processes(SchedulerShared& shared, korvex_platform::ProcessSampler& sampler,
                               MeasurePacing pacing) {
  while (!shared.stop.load()) {
    measure_once(shared, sampler);
    // The pause is cut into slices so that a stop is noticed after one slice at most, which keeps
    // the join in stop_worker() short.
    for (int i = 0; i < pacing.slices; ++i) {
      if (shared.stop.load()) return;
      std::this_thread::sleep_for(pacing.slice);
    }
  }
}

}  // namespace korvex_host::scheduler
