// The KorvexCore engine class: a greeting and the suspend and resume of a
// game's process, each failure one engine error line.
#include "korvex/godot/core.hpp"

#include "korvex/godot/classes.hpp"
#include "korvex/godot/texts.hpp"
#include "korvex/host/process_control.hpp"

namespace korvex_godot {

namespace {

// A failed process operation becomes one engine error line and false.
bool log_result(std::string_view word, const std::optional<std::string>& error) {
  if (!error) return true;
  ERR_PRINT(godot::String(texts::operation_failed(word, *error)));
  return false;
}

// The engine's int carries an unsigned 32-bit process id; other values name no process.
uint32_t as_pid(int64_t pid) { return pid < 0 || pid > int64_t(UINT32_MAX) ? 0 : uint32_t(pid); }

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
  return log_result("suspend", korvex_host::platform_processes().suspend(as_pid(pid)));
}

bool KorvexCore::resume_process(int64_t pid) {
  return log_result("resume", korvex_host::platform_processes().resume(as_pid(pid)));
}

godot::ClassRecord core_class() {
  return {"KorvexCore", "Object", GDEXTENSION_INITIALIZATION_CORE, true, nullptr, {}, &bind, {}, false};
}

}  // namespace korvex_godot
