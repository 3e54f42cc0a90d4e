// The guest's process: the process operations a link performs on it.
#include "korvex/host/guest_process.hpp"

namespace korvex_host {

bool GuestProcess::suspension_due(Instant now) {
  if (!suspend_at_ || now < *suspend_at_) return false;
  suspend_at_.reset();
  return true;
}

std::optional<std::string> GuestProcess::suspend(uint32_t pid) {
  if (auto error = control_.suspend(pid)) return error;
  suspended_pid_ = pid;
  return std::nullopt;
}

std::optional<std::string> GuestProcess::resume() {
  if (suspended_pid_ == 0) return std::nullopt;
  auto error = control_.resume(suspended_pid_);
  suspended_pid_ = 0;
  return error;
}

std::optional<std::string> GuestProcess::set_stage(uint32_t pid, bool low_priority, bool eco) {
  std::optional<std::string> error = control_.set_priority(pid, low_priority);
  if (!error) error = control_.set_eco_qos(pid, eco);
  return error;
}

bool GuestProcess::is_alive(uint32_t pid) { return control_.is_alive(pid); }

std::optional<std::string> GuestProcess::anticheat_refusal(const korvex_core::manifest::AntiCheat& rule,
                                                           std::string_view game_id, uint32_t pid) {
  return korvex_core::manifest::anticheat_refusal(rule, game_id, control_.running_names(), control_.module_names(pid));
}

}  // namespace korvex_host
