// The scheduler's step and its events. Once a second the step takes the free
// RAM, swaps the processes to measure and the measurements with the worker
// (one lock at a time), starts the worker when none runs, and carries the
// events that views refused earlier and the sleep model's new ones to the
// views. A refused event that no longer stands (a sleep of a game the model
// holds awake by now, a stage the game no longer wants) is dropped. A game
// whose view woke it past the scheduler (its process couldn't be suspended)
// is counted awake again first.
#include "korvex/host/scheduler/scheduler.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <system_error>
#include <utility>

#include "korvex/host/scheduler/scheduler_texts.hpp"
#include "korvex/platform/processes/sampling.hpp"

namespace korvex_host::scheduler {

namespace {

// Drives the sleep model and carries its decisions out: the model picks which games sleep, wake or
// change stage, apply_sleep_event() passes that to the views through the SchedulerSide, and
// refused sleeps and stages wait in pending_ for a later step. The measuring worker is given only
// the shared record, so the model and the views are left to the callers of these methods. Without
// a model step() does nothing. After stop_worker() a later step may start a new worker.
constexpr double BYTES_PER_GB = 1024.0 * 1024.0 * 1024.0;

// The lambda's return type must stay a reference: without it the lambda would return a copy, and
// this function a reference to a dead string. The result lives only as long as the event.
const std::string& router_of(const SleepEvent& event) {
  return std::visit([](const auto& e) -> const std::string& { return e.router; }, event);
}

}  // namespace

SchedulerPlatform SchedulerPlatform::system() {
  SchedulerPlatform platform;
  platform.clock = &steady_clock();
  platform.free_ram_gb = []() -> std::optional<double> {
    auto memory = korvex_platform::system_memory();
    if (!memory) return std::nullopt;
    return double(memory->available) / BYTES_PER_GB;
  };
  // std::thread throws when the system can't start a thread; as a result value the failure can be
  // shown while the step carries on.
  platform.start_thread = [](std::function<void()> body) -> korvex::Result<std::thread, std::string> {
    try {
      return korvex::Ok{std::thread(std::move(body))};
    } catch (const std::system_error& error) {
      return korvex::Err{std::string(error.what())};
    }
  };
  // The sampler is made on the worker's own thread and serves all of that worker's passes.
  platform.measure = [](SchedulerShared& shared) {
    korvex_platform::ProcessSampler sampler;
    measure_watched_processes(shared, sampler);
  };
  return platform;
}

Scheduler::Scheduler(SchedulerPlatform platform) : platform_(std::move(platform)) {}

// Destroying a std::thread that is still joinable ends the program, so the worker has to be joined
// first.
Scheduler::~Scheduler() { stop_worker(); }

// Games the old model holds asleep are woken before it is replaced, because its record of who
// sleeps goes with it. NaN stands for the free RAM, which a wake doesn't use.
void Scheduler::set_model(SleepScheduler model, SchedulerSide& side) {
  if (model_) {
    for (const auto& game : model_->games())
      if (game.state != SleepState::awake)
        apply_sleep_event(Woke{game.router}, std::numeric_limits<double>::quiet_NaN(), side);
  }
  model_.emplace(std::move(model));
}

void Scheduler::watch(std::string router, ViewId view) { watched_.push_back({std::move(router), view}); }

// Returns an empty string on success, else the text to show. Asking for a state the game is
// already in gives no events and still succeeds. NaN is fine as the free RAM here: only the RAM
// guard's text prints it, and the model marks this sleep as the player's.
std::string Scheduler::sleep_or_wake(std::string_view router, bool sleep, SchedulerSide& side) {
  if (!model_) return std::string(texts::NOT_SET_UP);
  auto events = sleep ? model_->sleep(router) : model_->wake(router);
  if (!events) return events.error();
  for (const auto& event : *events) apply_sleep_event(event, std::numeric_limits<double>::quiet_NaN(), side);
  return {};
}

// Takes the first pair, in the order of the watch() calls, whose view still exists, so a pair with
// a dead view doesn't hide a later one for the same router.
std::optional<ViewId> Scheduler::view_of(std::string_view router, SchedulerSide& side) const {
  for (const auto& pair : watched_)
    if (pair.router == router && side.view_exists(pair.view)) return pair.view;
  return std::nullopt;
}

// An override of zero or more replaces the reading, so 0 acts as no free RAM at all; a negative
// one means the platform is asked.
std::optional<double> Scheduler::free_ram_gb() const {
  if (ram_override_gb_ >= 0) return ram_override_gb_;
  return platform_.free_ram_gb();
}

// Reads model_ without a check, so it may be called only once a model is set; step() sees to that.
// Sleeping games are left out, as are games whose guest has no process id yet.
std::vector<WatchedProcess> Scheduler::watched_processes(SchedulerSide& side) const {
  std::vector<WatchedProcess> processes;
  for (const auto& pair : watched_) {
    const SleepGame* game = model_->find(pair.router);
    if (!game || game->state != SleepState::awake || !side.view_exists(pair.view)) continue;
    std::uint32_t pid = side.guest_pid(pair.view);
    if (pid != 0) processes.push_back({pair.router, pid});
  }
  return processes;
}

// Taking empties the shared map, so a result for a game that has since gone to sleep or lost its
// view is thrown away here. The model then keeps the last figure it stored while the game was
// watched.
void Scheduler::store_measurements(const std::vector<WatchedProcess>& processes) {
  for (const auto& taken : shared_->take_measurements()) {
    const std::string& router = taken.first;
    bool listed =
        std::any_of(processes.begin(), processes.end(), [&](const WatchedProcess& p) { return p.router == router; });
    if (listed) model_->set_measure(router, taken.second);
  }
}

void Scheduler::start_worker(SchedulerSide& side) {
  // The previous worker, if any, was joined when the node left the tree.
  shared_->stop.store(false);
  // The body holds its own share of the record and a copy of the measure function, so the thread
  // never reaches into this object.
  auto body = [shared = shared_, measure = platform_.measure] {
    try {
      measure(*shared);
    } catch (...) {
      // The worker ends; the node goes on without measurements.
    }
  };
  auto thread = platform_.start_thread(std::move(body));
  if (!thread) {
    // Starting is tried again at later steps, but the failure is printed once; only a successful
    // start lets it be printed again.
    if (!worker_failure_shown_) side.print(texts::worker_not_started(thread.error()));
    worker_failure_shown_ = true;
    return;
  }
  worker_ = std::move(*thread);
  worker_failure_shown_ = false;
}

// The flag must be set before the join, or the join would wait on a loop that has no reason to
// end. Swapping in an empty thread makes worker_ not joinable, which is how step() knows to start
// another.
void Scheduler::stop_worker() {
  shared_->stop.store(true);
  std::thread worker = std::exchange(worker_, std::thread());
  if (worker.joinable()) worker.join();
}

void Scheduler::step(SchedulerSide& side) {
  if (!model_) return;
  const Instant now = platform_.clock->now();
  if (next_step_ && now < *next_step_) return;
  // Counted from now, so a late call isn't followed by a burst of catching up. It is set before
  // the RAM is read, so a failed reading also waits a full interval.
  next_step_ = now + STEP_INTERVAL;

  std::optional<double> free_gb = free_ram_gb();
  if (!free_gb) return;

  // Has to come before the watch list and the model's step, so that both see these games as awake.
  count_woken_games(side);
  std::vector<WatchedProcess> processes = watched_processes(side);
  store_measurements(processes);
  shared_->set_watched(std::move(processes));
  // A worker whose function has ended stays joinable until it is joined, so one that ended by an
  // exception isn't replaced here.
  if (!worker_.joinable()) start_worker(side);

  // pending_ is emptied first because apply_sleep_event() may push onto it again during the loop
  // below. The model steps before the refused events are checked, so they are judged against its
  // newest state, and they go out ahead of the new ones.
  std::vector<SleepEvent> refused = std::exchange(pending_, {});
  std::vector<SleepEvent> events = model_->step(*free_gb);
  for (const auto& event : refused)
    if (still_wanted(event)) apply_sleep_event(event, *free_gb, side);
  for (const auto& event : events) apply_sleep_event(event, *free_gb, side);
}

// Say a view refused a Slept event and the player woke the game before the next step: the state is
// awake, so the event is dropped instead of putting the game back to sleep. An Apply stands only
// while its values equal the game's current `run`.
bool Scheduler::still_wanted(const SleepEvent& event) const {
  const SleepGame* game = model_ ? model_->find(router_of(event)) : nullptr;
  if (!game) return false;
  if (const auto* apply = std::get_if<Apply>(&event)) return apply->values == game->run;
  if (std::holds_alternative<Slept>(event)) return game->state != SleepState::awake;
  return true;
}

void Scheduler::count_woken_games(SchedulerSide& side) {
  std::vector<std::string> woken;
  for (const SleepGame& game : model_->games()) {
    if (game.state == SleepState::awake) continue;
    // A game whose sleep was refused is asleep in the model while its view still runs. That isn't
    // a wake, so it is skipped; otherwise the waiting sleep would be cancelled.
    const bool sleep_waits = std::any_of(pending_.begin(), pending_.end(), [&](const SleepEvent& event) {
      return std::holds_alternative<Slept>(event) && router_of(event) == game.router;
    });
    if (sleep_waits) continue;
    std::optional<ViewId> view = view_of(game.router, side);
    if (view && !side.is_asleep(*view)) woken.push_back(game.router);
  }
  // The names are copied out first so the model isn't changed while its games are walked. The
  // events wake() returns are ignored because the views are awake already; only the message and
  // the notice remain.
  for (const std::string& router : woken) {
    (void)model_->wake(router);
    side.print(texts::awake(router));
    side.game_woke(router);
  }
}

void Scheduler::apply_sleep_event(const SleepEvent& event, double free_gb, SchedulerSide& side) {
  const std::string& router = router_of(event);
  std::optional<ViewId> view = view_of(router, side);
  if (!view) return;
  if (const auto* apply = std::get_if<Apply>(&event)) {
    // The model hands out a game's values once and marks them applied, so a refused stage would be
    // lost if it weren't kept here.
    if (!side.set_stage(*view, apply->values)) {
      pending_.push_back(event);
      return;
    }
    side.print(texts::stage(router, apply->values));
  } else if (std::holds_alternative<Slept>(event)) {
    if (!side.sleep_game(*view)) {
      pending_.push_back(event);
      return;
    }
    // The event doesn't say who asked for the sleep; the model's state does, and it chooses
    // between the low-RAM text and the one with a reason.
    const SleepGame* game = model_ ? model_->find(router) : nullptr;
    SleepState state = game ? game->state : SleepState::awake;
    std::string reason(sleep_state_word(state));
    side.print(state == SleepState::asleep_by_guard ? texts::asleep_low_ram(router, free_gb)
                                                    : texts::asleep(router, reason));
    side.game_slept(router, reason);
  } else {
    if (!side.wake_game(*view)) return;
    side.print(texts::awake(router));
    side.game_woke(router);
  }
}

}  // namespace korvex_host::scheduler
