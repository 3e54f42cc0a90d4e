// Resources the extension's classes touch, kept as plain data tests can read.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "godot/node.hpp"
#include "godot/object.hpp"

namespace godot {

class Resource : public RefCounted {
  GDSTANDIN_CLASS(Resource, RefCounted)
 public:
  const String& get_path() const { return path_; }
  void set_path(const String& path) { path_ = path; }

 private:
  String path_;
};

class Texture2D : public Resource {
  GDSTANDIN_CLASS(Texture2D, Resource)
};

class Image : public Resource {
  GDSTANDIN_CLASS(Image, Resource)
 public:
  enum Format { FORMAT_RF = 8, FORMAT_RGBA8 = 5 };
  int64_t width = 0;
  int64_t height = 0;
  bool mipmaps = false;
  Format format = FORMAT_RGBA8;
  std::vector<uint8_t> data;
};

class Shader : public Resource {
  GDSTANDIN_CLASS(Shader, Resource)
 public:
  String code;
};

class Material : public Resource {
  GDSTANDIN_CLASS(Material, Resource)
};

class ShaderMaterial : public Material {
  GDSTANDIN_CLASS(ShaderMaterial, Material)
 public:
  void set_shader(const Ref<Shader>& shader) { shader_ = shader; }
  Ref<Shader> get_shader() const { return shader_; }
  void set_shader_parameter(const StringName& name, const Variant& value) { parameters_[name] = value; }
  Variant get_shader_parameter(const StringName& name) const {
    auto found = parameters_.find(name);
    return found == parameters_.end() ? Variant() : found->second;
  }

 private:
  Ref<Shader> shader_;
  std::map<StringName, Variant> parameters_;
};

class Mesh : public Resource {
  GDSTANDIN_CLASS(Mesh, Resource)
};

class QuadMesh : public Mesh {
  GDSTANDIN_CLASS(QuadMesh, Mesh)
 public:
  void set_size(const Vector2& size) { size_ = size; }
  Vector2 get_size() const { return size_; }

 private:
  Vector2 size_{1, 1};
};

class GeometryInstance3D : public Node3D {
  GDSTANDIN_CLASS(GeometryInstance3D, Node3D)
 public:
  enum ShadowCastingSetting { SHADOW_CASTING_SETTING_OFF = 0, SHADOW_CASTING_SETTING_ON = 1 };
  void set_material_override(const Ref<Material>& material) { material_override_ = material; }
  Ref<Material> get_material_override() const { return material_override_; }
  void set_extra_cull_margin(float margin) { extra_cull_margin_ = margin; }
  float get_extra_cull_margin() const { return extra_cull_margin_; }
  void set_cast_shadows_setting(ShadowCastingSetting setting) { cast_shadows_ = setting; }
  ShadowCastingSetting get_cast_shadows_setting() const { return cast_shadows_; }

 private:
  Ref<Material> material_override_;
  float extra_cull_margin_ = 0;
  ShadowCastingSetting cast_shadows_ = SHADOW_CASTING_SETTING_ON;
};

class MeshInstance3D : public GeometryInstance3D {
  GDSTANDIN_CLASS(MeshInstance3D, GeometryInstance3D)
 public:
  void set_mesh(const Ref<Mesh>& mesh) { mesh_ = mesh; }
  Ref<Mesh> get_mesh() const { return mesh_; }

 private:
  Ref<Mesh> mesh_;
};

// Loads resources of the project: "res://" paths resolve under the project
// folder that the stand-in is given; a ".gdshader" file loads as a Shader.
class ResourceLoader {
 public:
  static ResourceLoader* get_singleton();
  void set_project_folder(const String& folder) { project_folder_ = folder; }
  // The resource, or null with the loader's error text in `error`.
  Ref<Resource> load(const String& path, String* error = nullptr);

 private:
  String project_folder_;
};

}  // namespace godot
