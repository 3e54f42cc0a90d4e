// The process operations the engine classes use, with their failure as the
// platform error's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace korvex_godot::process_control {

// None on success, else the platform error's text.
std::optional<std::string> suspend(uint32_t pid);
std::optional<std::string> resume(uint32_t pid);

}  // namespace korvex_godot::process_control
