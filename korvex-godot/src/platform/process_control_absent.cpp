// Used only while the platform layer is not part of the build: operations that
// act on a process fail with this text, and every process counts as running.
#include "../process_control.hpp"

namespace korvex_godot::process_control {

namespace {
constexpr const char* kAbsent = "process control is not built in";
}

std::optional<std::string> suspend(uint32_t) { return kAbsent; }
std::optional<std::string> resume(uint32_t) { return kAbsent; }
std::optional<std::string> set_priority(uint32_t, bool) { return kAbsent; }
std::optional<std::string> set_eco_qos(uint32_t, bool) { return kAbsent; }
bool is_alive(uint32_t) { return true; }
std::vector<std::string> running_names() { return {}; }
std::vector<std::string> module_names(uint32_t) { return {}; }

}  // namespace korvex_godot::process_control
