// The project's composite shader, which the view's picture layers draw with
// ("color_tex", "depth_tex", "depth_scale"), loaded through the engine's
// resource loader.
#pragma once

#include <string>

#include "godot/resource.hpp"
#include "korvex/result.hpp"

namespace korvex_godot {

inline constexpr const char* COMPOSITE_SHADER = "res://shaders/composite_layer.gdshader";

// The shader, or the reason it could not be loaded.
korvex::Result<godot::Ref<godot::Shader>, std::string> load_composite_shader();

}  // namespace korvex_godot
