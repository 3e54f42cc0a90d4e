// The process operations through the platform layer.
#include "korvex/host/process_control.hpp"

#include "korvex/platform/processes/process.hpp"

namespace korvex_host {

namespace {

// Forwards process operations to the platform layer and turns its errors into text, so that
// callers need not handle the platform's error type. The operations that change a process share
// one convention: an empty optional is success and a string is the reason for failure.
// PlatformProcesses holds no state of its own, and callers reach its one instance through
// platform_processes().
std::optional<std::string> text_of(const korvex::Result<void, korvex_platform::WindowsError>& outcome) {
  if (outcome) return std::nullopt;
  return outcome.error().text();
}

class PlatformProcesses final : public ProcessControl {
 public:
  std::optional<std::string> suspend(uint32_t pid) override {
    return text_of(korvex_platform::process::suspend_process(pid));
  }
  std::optional<std::string> resume(uint32_t pid) override {
    return text_of(korvex_platform::process::resume_process(pid));
  }
  // With `low` false this sets Normal outright; it doesn't bring back whatever priority the
  // process had before.
  std::optional<std::string> set_priority(uint32_t pid, bool low) override {
    using korvex_platform::process::Priority;
    return text_of(korvex_platform::process::set_priority(pid, low ? Priority::BelowNormal : Priority::Normal));
  }
  std::optional<std::string> set_eco_qos(uint32_t pid, bool on) override {
    return text_of(korvex_platform::process::set_eco_qos(pid, on));
  }
  bool is_alive(uint32_t pid) override { return korvex_platform::process::is_alive(pid); }
  // A failed listing gives an empty vector, so an empty result doesn't prove that nothing runs.
  std::vector<std::string> running_names() override {
    std::vector<std::string> names;
    auto list = korvex_platform::process::list_processes();
    if (list)
      for (auto& entry : *list) names.push_back(entry.exe);
    return names;
  }
  std::vector<std::string> module_names(uint32_t pid) override { return korvex_platform::process::module_names(pid); }
  std::optional<ProcessStamp> stamp(uint32_t pid) override { return korvex_platform::process::stamp(pid); }
  // An error means the question couldn't be answered, which is different from a false answer;
  // callers must check for it before reading the bool.
  korvex::Result<bool, std::string> holds_mapping(uint32_t pid, const std::string& mapping_name) override {
    auto held = korvex_platform::process::holds_mapping(pid, mapping_name);
    if (!held) return korvex::Err<std::string>{held.error().text()};
    return *held;
  }
  bool descends_from(uint32_t pid, const ProcessStamp& ancestor) override {
    return korvex_platform::process::descends_from(pid, ancestor);
  }
};

}  // namespace

// The object is made on the first call, which C++ keeps to one construction even when threads
// race, and the reference stays good until the program exits.
ProcessControl& platform_processes() {
  static PlatformProcesses processes;
  return processes;
}

}  // namespace korvex_host
