// Used only while the platform layer is not part of the build: every process
// operation fails with this text.
#include "../process_control.hpp"

namespace korvex_godot::process_control {

std::optional<std::string> suspend(uint32_t) { return "process control is not built in"; }
std::optional<std::string> resume(uint32_t) { return "process control is not built in"; }

}  // namespace korvex_godot::process_control
