// Paths as the engine reads them: the engine's own ProjectSettings turns
// res:// and user:// into the system's paths and leaves the rest.
#include "engine_paths.hpp"

#include "godot/engine.hpp"

namespace korvex_godot {

std::string engine_path(const godot::String& path) {
  return godot::ProjectSettings::get_singleton()->globalize_path(path).utf8();
}

}  // namespace korvex_godot
