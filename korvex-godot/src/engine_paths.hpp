// Paths as the engine reads them, for the methods that take a file or a
// folder from the scripts: res:// and user:// name the project's folder and
// the user's (the engine's own globalize_path), anything else is the system's
// path as it is given.
//
//   const std::string file = engine_path(path);   // "user://x" -> ".../app_userdata/<project>/x"
#pragma once

#include <string>

#include "godot/string.hpp"

namespace korvex_godot {

// The system's path (UTF-8) for a path as the engine reads it.
std::string engine_path(const godot::String& path);

}  // namespace korvex_godot
