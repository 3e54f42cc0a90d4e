// The process operations the engine classes use, with a failure as the
// platform error's text. Process ids that a guest wrote are passed here as
// they are: the platform layer refuses id 0 and the host's own process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvex_godot::process_control {

// None on success, else the platform error's text.
std::optional<std::string> suspend(uint32_t pid);
std::optional<std::string> resume(uint32_t pid);
// Priority: below normal when `low`, else normal.
std::optional<std::string> set_priority(uint32_t pid, bool low);
std::optional<std::string> set_eco_qos(uint32_t pid, bool on);
// Whether the process still runs (one that refuses the query counts as running).
bool is_alive(uint32_t pid);
// The executable names of the running processes; empty when no snapshot can be taken.
std::vector<std::string> running_names();
// The module names of a process; empty when they cannot be read.
std::vector<std::string> module_names(uint32_t pid);

}  // namespace korvex_godot::process_control
