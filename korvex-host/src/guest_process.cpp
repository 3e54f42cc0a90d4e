// The guest's process: whose it is, and the process operations a link
// performs on it.
#include "korvex/host/guest_process.hpp"

#include <utility>

#include "korvex/host/texts.hpp"

namespace korvex_host {

// ---- Whose process it is ----

void GuestProcess::set_channel(std::string mapping_name) {
  channel_ = std::move(mapping_name);
  // The old verdict was reached against the previous mapping name, so the next vouch() must judge
  // again.
  verdict_.reset();
}

void GuestProcess::set_launched(uint32_t pid) {
  // A stamp is kept rather than the bare id, and an id of 0 forgets the launched process.
  launched_ = pid != 0 ? control_.stamp(pid) : std::nullopt;
  verdict_.reset();
}

void GuestProcess::check(uint32_t pid) {
  if (pid != 0) verdict_ = judge(pid, control_.stamp(pid));
}

// Either proof is enough: the process holds the channel's mapping, or it descends from the
// launched process. A failed mapping check doesn't settle the matter; its reason is kept for the
// refusal text in case descent shows nothing either.
GuestProcess::Verdict GuestProcess::judge(uint32_t pid, std::optional<ProcessStamp> process) {
  Verdict verdict{pid, process, false, {}};
  if (!channel_.empty()) {
    auto held = control_.holds_mapping(pid, channel_);
    if (held && *held) {
      verdict.shown = true;
      return verdict;
    }
    if (!held) verdict.unknown_why = held.error();
  }
  verdict.shown = launched_ && control_.descends_from(pid, *launched_);
  return verdict;
}

std::optional<GuestProcess::Failure> GuestProcess::vouch(uint32_t pid, std::string_view not_doing) {
  // The stamp tells whether the process behind a known id is still the one judged.
  std::optional<ProcessStamp> process = control_.stamp(pid);
  // A verdict is reused while both id and stamp match, and that includes a refusal: it stands
  // until check(), a new channel or a new launch replaces it.
  if (!verdict_ || verdict_->pid != pid || verdict_->process != process) verdict_ = judge(pid, std::move(process));
  if (verdict_->shown) return std::nullopt;
  return Failure{true, verdict_->unknown_why.empty()
                           ? texts::doesnt_hold_channel(pid, not_doing)
                           : texts::cant_show_holds_channel(pid, verdict_->unknown_why, not_doing)};
}

// ---- Sleep and stage ----

bool GuestProcess::suspension_due(Instant now) {
  if (!suspend_at_ || now < *suspend_at_) return false;
  // Clearing the time makes a due suspension report true once, not on each later call.
  suspend_at_.reset();
  return true;
}

std::optional<GuestProcess::Failure> GuestProcess::suspend(uint32_t pid) {
  if (pid == 0) return Failure{false, std::string(texts::NO_PROCESS_ID), true};
  if (!control_.is_alive(pid)) return Failure{false, texts::not_running(pid), true};
  // Judged right before the suspend call, so a process not shown to be the guest's is never
  // suspended here.
  if (auto refused = vouch(pid, texts::NOT_SUSPENDING)) return refused;
  if (auto error = control_.suspend(pid)) return Failure{false, std::move(*error)};
  // Set only after success, because resume() acts on this id and takes 0 to mean nothing is
  // suspended.
  suspended_pid_ = pid;
  return std::nullopt;
}

std::optional<std::string> GuestProcess::resume() {
  if (suspended_pid_ == 0) return std::nullopt;
  auto error = control_.resume(suspended_pid_);
  // Cleared even when resuming failed, so a second call does nothing and returns no error.
  suspended_pid_ = 0;
  return error;
}

std::optional<GuestProcess::Failure> GuestProcess::set_stage(uint32_t pid, bool low_priority, bool eco) {
  if (auto refused = vouch(pid, texts::NOT_CHANGING_PRIORITY)) return refused;
  std::optional<std::string> error = control_.set_priority(pid, low_priority);
  // Tried only once the priority is set; if this step fails, the new priority stays in place.
  if (!error) error = control_.set_eco_qos(pid, eco);
  if (error) return Failure{false, std::move(*error)};
  return std::nullopt;
}

// ---- Checks ----

bool GuestProcess::is_alive(uint32_t pid) { return control_.is_alive(pid); }

std::optional<std::string> GuestProcess::anticheat_refusal(const korvex_core::manifest::AntiCheat& rule,
                                                           std::string_view game_id, uint32_t pid) {
  return korvex_core::manifest::anticheat_refusal(rule, game_id, control_.running_names(), control_.module_names(pid));
}

}  // namespace korvex_host
