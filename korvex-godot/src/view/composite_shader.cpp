// Loading the view's compositing shader through the engine's resource loader:
// the shader, or the loading error the view shows as its status.
#include "composite_shader.hpp"

#include "korvex/godot/texts.hpp"

namespace korvex_godot {

korvex::Result<godot::Ref<godot::Shader>, std::string> load_composite_shader() {
  godot::ResourceLoader* loader = godot::ResourceLoader::get_singleton();
  if (!loader->exists(COMPOSITE_SHADER))
    return korvex::Err(texts::loading_shader(texts::file_not_found(COMPOSITE_SHADER)));
  godot::Ref<godot::Resource> loaded = loader->load(COMPOSITE_SHADER);
  auto* shader = godot::Object_cast<godot::Shader>(loaded.ptr());
  if (!shader) return korvex::Err(texts::loading_shader(texts::not_a_shader(COMPOSITE_SHADER)));
  return korvex::Ok(godot::Ref<godot::Shader>(shader));
}

}  // namespace korvex_godot
