// The process operations through the platform layer.
#include "process_control.hpp"

#include "korvex/win/process.hpp"

namespace korvex_godot::process_control {

namespace {
// The optional carries the failure, not the success: it is empty when the call worked and holds
// the error's text otherwise.
std::optional<std::string> text_of(const korvex::Result<void, korvex_win::WindowsError>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error().text();
}
}  // namespace

std::optional<std::string> suspend(uint32_t pid) { return text_of(korvex_win::process::suspend_process(pid)); }
std::optional<std::string> resume(uint32_t pid) { return text_of(korvex_win::process::resume_process(pid)); }
std::optional<std::string> set_priority(uint32_t pid, bool low) {
  using korvex_win::process::Priority;
  // Passing false sets Normal outright; the priority the process had before is neither read nor
  // restored.
  return text_of(korvex_win::process::set_priority(pid, low ? Priority::BelowNormal : Priority::Normal));
}
std::optional<std::string> set_eco_qos(uint32_t pid, bool on) { return text_of(korvex_win::process::set_eco_qos(pid, on)); }
bool is_alive(uint32_t pid) { return korvex_win::process::is_alive(pid); }
std::vector<std::string> running_names() {
  std::vector<std::string> names;
  auto list = korvex_win::process::list_processes();
  // A failed listing is not reported: the caller gets an empty vector. Names keep the listing's
  // order and repeats, so two entries with the same exe give that name twice.
  if (list)
    for (auto& entry : *list) names.push_back(entry.exe);
  return names;
}
std::vector<std::string> module_names(uint32_t pid) { return korvex_win::process::module_names(pid); }

}  // namespace korvex_godot::process_control
