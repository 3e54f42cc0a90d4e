// The watchdog that puts the interrupt in place when a run passes its
// deadline. A count hook that runs for the whole of a script makes Lua 5.4
// trap on every instruction (a loop ran at half the speed of a bare state),
// so scripts run with no hook at all; one thread per runtime sleeps until the
// deadline of the run in progress and, once it has passed, sets the count hook
// on the Lua thread that is running then. From there the interrupt stops the
// script as before (sandbox.cpp). Library code that loops in C doesn't depend
// on the watchdog's timing: it looks at the clock itself every few steps.
//
//   Watchdog watchdog;
//   {
//     GuardedRun run(watchdog, state, limits.hook_limit);  // deadline set, armed
//     state.fire(...);
//   }                                                       // disarmed, deadline cleared
//
// Setting a hook from another thread is what Lua allows from a signal
// handler: it writes the hook fields and walks the running thread's call
// frames to set their traps. The walk must not meet a frame that is being
// freed, so while it runs the state's allocator holds back frees (Memory::
// hooking). Lua threads other than the main one are followed through
// coroutine.resume, coroutine.wrap and coroutine.close (Context::running).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "state.hpp"

namespace korvex_lua::detail {

class Watchdog {
 public:
  Watchdog();
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  // From the thread that runs the state's code; one run at a time.
  void arm(Context& ctx, Clock::time_point deadline);
  void disarm(Context& ctx);

 private:
  void watch() noexcept;
  void watch_deadlines();

  std::mutex mutex_;
  std::condition_variable wake_;
  Context* target_ = nullptr;  // the armed run's state, while armed
  Clock::time_point deadline_{};
  Clock::time_point sleeping_until_ = Clock::time_point::max();
  std::uint64_t generation_ = 0;  // counts runs armed
  std::uint64_t fired_ = 0;       // the last run whose hook was set
  bool quit_ = false;
  bool broken_ = false;  // no watchdog thread runs: arming sets the interrupt at once
  std::thread thread_;
};

// One guarded run: the guard's deadline set and armed for its scope.
class GuardedRun {
 public:
  GuardedRun(Watchdog& watchdog, Context& ctx, Clock::duration limit) : watchdog_(watchdog), ctx_(ctx) {
    begin_run(ctx, Clock::now() + limit);
    watchdog.arm(ctx, *ctx.guard.deadline);
  }
  ~GuardedRun() {
    watchdog_.disarm(ctx_);
    ctx_.guard.deadline.reset();
  }
  GuardedRun(const GuardedRun&) = delete;
  GuardedRun& operator=(const GuardedRun&) = delete;

 private:
  Watchdog& watchdog_;
  Context& ctx_;
};

}  // namespace korvex_lua::detail
