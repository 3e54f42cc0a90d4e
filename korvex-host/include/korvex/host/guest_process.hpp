// The guest's process as a link acts on it. Its id is the one the guest wrote
// into its channel, so it is not to be trusted: every suspension, resumption,
// priority change, liveness check and module list of a guest goes through
// here, and this is where an id is checked to belong to the guest before
// anything is done to its process. It also keeps the suspension that a sleep
// request schedules and the process it suspended.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/core/manifest/validate.hpp"
#include "korvex/host/clock.hpp"
#include "korvex/host/process_control.hpp"

namespace korvex_host {

class GuestProcess {
 public:
  // A sleeping guest is suspended this long after it was told to sleep, so
  // that it can take the Sleep message first.
  static constexpr std::chrono::milliseconds SUSPEND_AFTER{150};

  explicit GuestProcess(ProcessControl& control) : control_(control) {}

  // ---- Sleep ----
  void schedule_suspend(Instant now) { suspend_at_ = now + SUSPEND_AFTER; }
  void cancel_suspend() { suspend_at_.reset(); }
  // Whether the scheduled suspension is due at `now`; a due one leaves the schedule.
  bool suspension_due(Instant now);
  // Suspends `pid` and remembers it for resume(); the platform's error text.
  std::optional<std::string> suspend(uint32_t pid);
  // Resumes the process that suspend() suspended, if any; the platform's error text.
  std::optional<std::string> resume();

  // ---- Stage ----
  // Priority below normal when `low_priority`, else normal; then the
  // efficiency mode. The first failure's text.
  std::optional<std::string> set_stage(uint32_t pid, bool low_priority, bool eco);

  // ---- Checks ----
  // Whether the process still runs (one that refuses the query counts as running).
  bool is_alive(uint32_t pid);
  // The refusal text when `pid` runs with the anti-cheat `rule` on (its
  // process running, or its module loaded in the game), else none.
  std::optional<std::string> anticheat_refusal(const korvex_core::manifest::AntiCheat& rule, std::string_view game_id,
                                               uint32_t pid);

 private:
  ProcessControl& control_;
  uint32_t suspended_pid_ = 0;
  std::optional<Instant> suspend_at_;
};

}  // namespace korvex_host
