// The scheduler node's work without the engine: the watched views, the events
// that views refused, the sleep model, the one-second step and the measurement
// worker. The engine's KorvexScheduler node holds one Scheduler and hands it a
// SchedulerSide, through which it reaches the views (by id, weakly: a view
// that is gone is skipped, never touched), the engine's output and the node's
// signals. Everything here runs on the engine's main thread but the worker.
//
//   setup        -> set_model (games the old model holds asleep are woken first)
//   watch        -> watch
//   sleep_game / wake_game -> sleep_or_wake (events applied at once)
//   _process     -> step: at most once a second on the clock given
//   _exit_tree   -> stop_worker (joins it; a later step starts a new one)
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "korvex/host/clock.hpp"
#include "korvex/host/scheduler/scheduler_shared.hpp"
#include "korvex/host/scheduler/sleep_scheduler.hpp"
#include "korvex/result.hpp"

namespace korvex_host::scheduler {

// The engine's id of a watched view.
using ViewId = std::uint64_t;

// What the scheduler needs of the engine. The view calls answer whether the
// view acted; a view that no longer exists is never passed to them.
class SchedulerSide {
 public:
  virtual ~SchedulerSide() = default;
  virtual bool view_exists(ViewId view) = 0;
  // The guest process id of the view's channel; 0 without one.
  virtual std::uint32_t guest_pid(ViewId view) = 0;
  virtual bool set_stage(ViewId view, const RunValues& stage) = 0;
  virtual bool sleep_game(ViewId view) = 0;
  virtual bool wake_game(ViewId view) = 0;
  // Whether the view holds its game asleep (true when it can't be asked now).
  virtual bool is_asleep(ViewId view) = 0;
  // A line on the engine's output.
  virtual void print(const std::string& line) = 0;
  // The node's signals.
  virtual void game_slept(const std::string& router, const std::string& reason) = 0;
  virtual void game_woke(const std::string& router) = 0;
};

// What the scheduler takes from the system: the system's, or a test's.
struct SchedulerPlatform {
  const Clock* clock = nullptr;
  // The free physical memory in GB; none when the system can't tell.
  std::function<std::optional<double>()> free_ram_gb;
  // Starts a thread running `body`; the system's reason when it can't.
  std::function<korvex::Result<std::thread, std::string>(std::function<void()> body)> start_thread;
  // The worker's body over the shared record (a sampler of its own, pauses).
  std::function<void(SchedulerShared&)> measure;

  static SchedulerPlatform system();
};

// The time between two steps.
inline constexpr std::chrono::seconds STEP_INTERVAL{1};

class Scheduler {
 public:
  explicit Scheduler(SchedulerPlatform platform = SchedulerPlatform::system());
  // Stops and joins the worker.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Takes a new sleep model in place of the previous one. The games the
  // previous model holds asleep are woken through their views first, so that
  // no game stays suspended while the new model holds it awake.
  void set_model(SleepScheduler model, SchedulerSide& side);
  bool is_set_up() const { return model_.has_value(); }
  const SleepScheduler* model() const { return model_ ? &*model_ : nullptr; }

  void watch(std::string router, ViewId view);

  // The player's request: the empty text, or the sentence why not.
  std::string sleep_or_wake(std::string_view router, bool sleep, SchedulerSide& side);

  // The per-frame step; does its work at most once a STEP_INTERVAL. A game
  // the model holds asleep whose view is awake again (its process couldn't
  // be suspended, or it was woken past the scheduler) counts as awake from
  // the step on, with its line and signal.
  void step(SchedulerSide& side);

  // Carries one event to the game's view (the first watched view of its
  // router that still exists), then prints and signals what the view did.
  void apply_sleep_event(const SleepEvent& event, double free_gb, SchedulerSide& side);

  // Sets the stop flag and joins the worker, if one runs.
  void stop_worker();
  bool worker_running() const { return worker_.joinable(); }

  double ram_override_gb() const { return ram_override_gb_; }
  void set_ram_override_gb(double gigabytes) { ram_override_gb_ = gigabytes; }

  const std::vector<SleepEvent>& pending() const { return pending_; }
  const std::shared_ptr<SchedulerShared>& shared() const { return shared_; }

 private:
  struct Watched {
    std::string router;
    ViewId view = 0;
  };
  std::optional<ViewId> view_of(std::string_view router, SchedulerSide& side) const;
  std::optional<double> free_ram_gb() const;
  std::vector<WatchedProcess> watched_processes(SchedulerSide& side) const;
  void store_measurements(const std::vector<WatchedProcess>& processes);
  void start_worker(SchedulerSide& side);
  // Whether a refused event still stands: a sleep of a game the model holds
  // asleep, a stage the game still wants.
  bool still_wanted(const SleepEvent& event) const;
  // Counts the games awake whose views are awake while the model holds them
  // asleep (and no refused sleep of theirs waits to be tried again).
  void count_woken_games(SchedulerSide& side);

  SchedulerPlatform platform_;
  std::vector<Watched> watched_;
  std::vector<SleepEvent> pending_;
  std::optional<SleepScheduler> model_;
  std::optional<Instant> next_step_;
  std::shared_ptr<SchedulerShared> shared_ = new_scheduler_shared();
  double ram_override_gb_ = -1.0;  // negative or NaN: the system's figure
  std::thread worker_;
  bool worker_failure_shown_ = false;
};

}  // namespace korvex_host::scheduler
