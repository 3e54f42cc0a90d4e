// The KorvexCore engine class: a greeting and the suspend and resume of a
// game's process, each failure one engine error line.
#include "korvex/godot/core.hpp"

#include "korvex/godot/classes.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/host/process_control.hpp"
#include "korvex/platform/error.hpp"

namespace korvex_godot {

namespace {

// A failed process operation becomes one engine error line and false.
bool log_result(std::string_view word, const std::optional<std::string>& error) {
  if (!error) return true;
  ERR_PRINT(godot::String(texts::operation_failed(word, *error)));
  return false;
}

// The engine's int carries an unsigned 32-bit process id; any other value
// names no process, and the failure names the value as given, in the form of
// the platform's own refusals.
template <class Operation>
bool act_on_process(std::string_view word, int64_t pid, Operation&& operation) {
  if (pid < 0 || pid > int64_t(UINT32_MAX)) {
    const korvex_platform::WindowsError refused{korvex_platform::INVALID_PARAMETER, texts::names_no_process(pid)};
    return log_result(word, refused.text());
  }
  return log_result(word, operation(uint32_t(pid)));
}

void bind(godot::ClassBuilder& b) {
  b.method("hello", &KorvexCore::hello);
  b.method("version", &KorvexCore::version);
  b.method("suspend_process", &KorvexCore::suspend_process, {"pid"});
  b.method("resume_process", &KorvexCore::resume_process, {"pid"});
}

}  // namespace

godot::String KorvexCore::hello() {
  std::string greeting = texts::greeting();
  godot::UtilityFunctions::print(godot::String(texts::line(greeting)));
  return godot::String(greeting);
}

godot::String KorvexCore::version() { return godot::String(std::string(texts::VERSION_TEXT)); }

bool KorvexCore::suspend_process(int64_t pid) {
  return act_on_process("suspend", pid, [](uint32_t id) { return korvex_host::platform_processes().suspend(id); });
}

bool KorvexCore::resume_process(int64_t pid) {
  return act_on_process("resume", pid, [](uint32_t id) { return korvex_host::platform_processes().resume(id); });
}

godot::ClassRecord core_class() {
  return {"KorvexCore", "Object", GDEXTENSION_INITIALIZATION_CORE, true, nullptr, {}, &bind, {}, false};
}

}  // namespace korvex_godot
