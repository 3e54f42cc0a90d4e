// The watchdog thread of a runtime: sleeps until the armed run's deadline and
// then sets the interrupt on the Lua thread running at that moment (see
// watchdog.hpp for why). Arming wakes the thread only when it sleeps toward a
// later instant or not at all, so a frame of many short runs costs a lock per
// run and one wake.
#include "watchdog.hpp"

namespace korvex_lua::detail {

Watchdog::Watchdog() {
  try {
    thread_ = std::thread([this] { watch(); });
  } catch (...) {
    broken_ = true;  // no thread: every run carries the interrupt (arm)
  }
}

Watchdog::~Watchdog() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_one();
  thread_.join();
}

void Watchdog::arm(Context& ctx, Clock::time_point deadline) {
  bool sooner = false;
  {
    std::lock_guard lock(mutex_);
    if (broken_) {
      // Without a watchdog the run keeps the interrupt from its start.
      set_stop_hook_from_watchdog(ctx);
      return;
    }
    ++generation_;
    target_ = &ctx;
    deadline_ = deadline;
    sooner = deadline < sleeping_until_;
  }
  if (sooner) wake_.notify_one();
}

void Watchdog::disarm(Context& ctx) {
  {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
  }
  ctx.overdue.store(false);
  // The run ended before the interrupt stopped it: its next runs go without.
  if (ctx.expired.exchange(false)) remove_stop_hook(ctx);
}

void Watchdog::watch() noexcept {
  try {
    watch_deadlines();
  } catch (...) {
    // Waiting failed: the armed run and every later one carry the interrupt.
    std::lock_guard lock(mutex_);
    broken_ = true;
    if (target_) set_stop_hook_from_watchdog(*target_);
  }
}

void Watchdog::watch_deadlines() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    if (!target_ || generation_ == fired_) {
      sleeping_until_ = Clock::time_point::max();
      wake_.wait(lock);
      continue;
    }
    if (Clock::now() < deadline_) {
      sleeping_until_ = deadline_;
      wake_.wait_until(lock, deadline_);
      sleeping_until_ = Clock::time_point::max();
      continue;
    }
    // Past the deadline and still armed: the run cannot end (disarm waits
    // for the lock), so its state and threads are alive.
    fired_ = generation_;
    target_->overdue.store(true);
    set_stop_hook_from_watchdog(*target_);
  }
}

}  // namespace korvex_lua::detail
