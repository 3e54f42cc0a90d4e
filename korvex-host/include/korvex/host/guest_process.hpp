// The guest's process as a link acts on it. Its id is the one the guest wrote
// into its channel, so it is not to be trusted: every suspension, resumption,
// priority change, liveness check and module list of a guest goes through
// here, and this is where an id is checked to belong to the guest before
// anything is done to its process. It also keeps the suspension that a sleep
// request schedules and the process it suspended.
//
// An id is the guest's when its process holds this game's channel, or when it
// descends from the process Korvex started for this game. That is judged
// when a link first meets the id (check()) and again whenever the id, or the
// process behind it, changes; never once a frame. A process not shown to be
// the guest is neither suspended nor given another priority or efficiency
// mode: the operation fails as refused, with the reason. Resumption acts only
// on the process that suspend() itself suspended, which was shown then.
//
// Liveness and module lists need no such check: they only read. A guest that
// names another process there misleads the host about itself alone (it is
// taken for stopped, or passes or fails its anti-cheat test), and whatever
// follows is done only to a process that passes the check.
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

  // Why an operation on the guest's process didn't take place.
  struct Failure {
    // True: the process isn't shown to be the guest and nothing was done to
    // it (`text` names it and says why); false: the platform's error text,
    // or why there was no process to act on.
    bool refused = false;
    std::string text;
    // There was no process to act on: the guest named none (id 0), or one
    // that isn't running.
    bool no_process = false;

    bool operator==(const Failure&) const = default;
  };

  explicit GuestProcess(ProcessControl& control) : control_(control) {}

  // ---- Whose process it is ----
  // The name of this game's channel: its holder is the guest.
  void set_channel(std::string mapping_name);
  // The process Korvex started for this game, 0 for none: a process that
  // descends from it is the guest too (where holding the channel can't be
  // shown). It is stamped now, so that a later process given the same id
  // doesn't count.
  void set_launched(uint32_t pid);
  // Judges `pid` now, when the link meets it (nothing for id 0).
  void check(uint32_t pid);

  // ---- Sleep ----
  void schedule_suspend(Instant now) { suspend_at_ = now + SUSPEND_AFTER; }
  void cancel_suspend() { suspend_at_.reset(); }
  // Whether the scheduled suspension is due at `now`; a due one leaves the schedule.
  bool suspension_due(Instant now);
  // Suspends `pid` and remembers it for resume(). An id of 0, or of no
  // running process, fails at once with `no_process` set.
  std::optional<Failure> suspend(uint32_t pid);
  // Resumes the process that suspend() suspended, if any; the platform's error text.
  std::optional<std::string> resume();

  // ---- Stage ----
  // Priority below normal when `low_priority`, else normal; then the
  // efficiency mode. The first failure.
  std::optional<Failure> set_stage(uint32_t pid, bool low_priority, bool eco);

  // ---- Checks ----
  // Whether the process still runs (one that refuses the query counts as running).
  bool is_alive(uint32_t pid);
  // The refusal text when `pid` runs with the anti-cheat `rule` on (its
  // process running, or its module loaded in the game), else none.
  std::optional<std::string> anticheat_refusal(const korvex_core::manifest::AntiCheat& rule, std::string_view game_id,
                                               uint32_t pid);

 private:
  // What was found about one process.
  struct Verdict {
    uint32_t pid = 0;
    std::optional<ProcessStamp> process;  // none: no running process had the id
    bool shown = false;
    std::string unknown_why;  // when not shown: why holding the channel couldn't be told, if it couldn't
  };

  Verdict judge(uint32_t pid, std::optional<ProcessStamp> process);
  // The refusal of `not_doing` to `pid`, none when `pid` is shown to be the guest.
  std::optional<Failure> vouch(uint32_t pid, std::string_view not_doing);

  ProcessControl& control_;
  std::string channel_;
  std::optional<ProcessStamp> launched_;
  std::optional<Verdict> verdict_;
  uint32_t suspended_pid_ = 0;
  std::optional<Instant> suspend_at_;
};

}  // namespace korvex_host
