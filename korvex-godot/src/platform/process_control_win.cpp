// The process operations through the platform layer.
#include "../process_control.hpp"

#include "korvex/win/process.hpp"

namespace korvex_godot::process_control {

namespace {
// Turns the outcome round for the callers: success becomes an empty optional and failure becomes
// the error's text, so a result that tests true means the operation did not succeed.
std::optional<std::string> text_of(const korvex::Result<void, korvex_win::WindowsError>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error().text();
}
}  // namespace

std::optional<std::string> suspend(uint32_t pid) { return text_of(korvex_win::process::suspend_process(pid)); }
std::optional<std::string> resume(uint32_t pid) { return text_of(korvex_win::process::resume_process(pid)); }

}  // namespace korvex_godot::process_control
