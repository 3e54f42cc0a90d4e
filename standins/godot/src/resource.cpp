#include "godot/resource.hpp"

#include <fstream>
#include <sstream>

namespace godot {

ResourceLoader* ResourceLoader::get_singleton() {
  static auto* loader = new ResourceLoader;
  return loader;
}

Ref<Resource> ResourceLoader::load(const String& path, String* error) {
  auto fail = [&](const String& text) {
    if (error) *error = text;
    return Ref<Resource>();
  };
  const std::string& p = path.utf8();
  if (p.rfind("res://", 0) != 0 || p.find("..") != std::string::npos) return fail("not a project path: " + path);
  if (project_folder_.is_empty()) return fail("no project is open");
  std::ifstream file(project_folder_.utf8() + "/" + p.substr(6), std::ios::binary);
  if (!file) return fail("file not found: " + path);
  std::stringstream text;
  text << file.rdbuf();
  if (p.size() >= 9 && p.compare(p.size() - 9, 9, ".gdshader") == 0) {
    Ref<Shader> shader = Ref<Shader>::make();
    shader->code = text.str();
    shader->set_path(path);
    return Ref<Resource>(shader.ptr());
  }
  return fail("unknown resource type: " + path);
}

}  // namespace godot
