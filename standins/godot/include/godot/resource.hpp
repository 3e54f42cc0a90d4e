// Resources the extension's classes touch, kept as plain data tests can read.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "godot/engine.hpp"
#include "godot/node.hpp"
#include "godot/object.hpp"
#include "godot/output.hpp"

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

// A texture over a RenderingDevice texture.
class Texture2DRD : public Texture2D {
  GDSTANDIN_CLASS(Texture2DRD, Texture2D)
 public:
  void set_texture_rd_rid(RID rid) { rid_ = rid; }
  RID get_texture_rd_rid() const { return rid_; }

 private:
  RID rid_;
};

class Image : public Resource {
  GDSTANDIN_CLASS(Image, Resource)
 public:
  enum Format { FORMAT_RF = 8, FORMAT_RGBA8 = 5 };
  // An image over a copy of `bytes`; null when their count does not fit the
  // size and format, as the engine refuses it.
  static Ref<Image> create_from_data(int32_t width, int32_t height, bool mipmaps, Format format,
                                     const PackedByteArray& packed) {
    const std::vector<uint8_t>& bytes = packed.data;
    if (width <= 0 || height <= 0 || uint64_t(width) * uint64_t(height) * 4 != bytes.size()) return Ref<Image>();
    Ref<Image> image = Ref<Image>::make();
    image->width = width;
    image->height = height;
    image->mipmaps = mipmaps;
    image->format = format;
    image->data = bytes;
    return image;
  }
  // The pixels to write in place (as the engine's Image::ptrw).
  uint8_t* ptrw() { return data.data(); }
  int64_t get_width() const { return width; }
  int64_t get_data_size() const { return int64_t(data.size()); }
  int64_t get_height() const { return height; }
  Format get_format() const { return format; }
  // Copies the part of `source` inside `source_rect` to `destination`, both
  // clipped to the images; the formats must match (4 bytes a pixel here).
  void blit_rect(const Ref<Image>& source, const Rect2i& source_rect, const Vector2i& destination);
  int64_t width = 0;
  int64_t height = 0;
  bool mipmaps = false;
  Format format = FORMAT_RGBA8;
  std::vector<uint8_t> data;
};

// A texture made from an image. The stand-in keeps a copy of the image's
// pixels, as the engine uploads them to the GPU (the storage is reused while
// the size stays); tests read them back as the engine would from the texture.
class ImageTexture : public Texture2D {
  GDSTANDIN_CLASS(ImageTexture, Texture2D)
 public:
  // Null for a null or empty image, as the engine refuses it.
  static Ref<ImageTexture> create_from_image(const Ref<Image>& image) {
    if (image.is_null() || image->width <= 0 || image->height <= 0) return Ref<ImageTexture>();
    Ref<ImageTexture> texture = Ref<ImageTexture>::make();
    texture->update(image);
    return texture;
  }
  // Replaces the pixels; the engine keeps the texture, so an image of another
  // size or format is refused.
  void update(const Ref<Image>& image) {
    if (image.is_null()) return;
    if (pixels_.is_valid() &&
        (image->width != pixels_->width || image->height != pixels_->height || image->format != pixels_->format)) {
      engine_error_print(__func__, __FILE__, __LINE__, "The new image dimensions must match the texture size.");
      return;
    }
    if (pixels_.is_null()) pixels_ = Ref<Image>::make();
    pixels_->width = image->width;
    pixels_->height = image->height;
    pixels_->format = image->format;
    pixels_->data.assign(image->data.begin(), image->data.end());
  }
  // A new image of the texture's pixels, as read back from the GPU.
  Ref<Image> get_image() const {
    if (pixels_.is_null()) return Ref<Image>();
    return Image::create_from_data(int32_t(pixels_->width), int32_t(pixels_->height), false, pixels_->format,
                                   PackedByteArray{pixels_->data});
  }

 private:
  Ref<Image> pixels_;
};

class Shader : public Resource {
  GDSTANDIN_CLASS(Shader, Resource)
 public:
  void set_code(const String& text) { code = text; }
  const String& get_code() const { return code; }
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
 public:
  // The slots of a surface's arrays.
  enum ArrayType {
    ARRAY_VERTEX = 0,
    ARRAY_NORMAL = 1,
    ARRAY_TANGENT = 2,
    ARRAY_COLOR = 3,
    ARRAY_TEX_UV = 4,
    ARRAY_TEX_UV2 = 5,
    ARRAY_CUSTOM0 = 6,
    ARRAY_CUSTOM1 = 7,
    ARRAY_CUSTOM2 = 8,
    ARRAY_CUSTOM3 = 9,
    ARRAY_BONES = 10,
    ARRAY_WEIGHTS = 11,
    ARRAY_INDEX = 12,
    ARRAY_MAX = 13,
  };
  enum PrimitiveType {
    PRIMITIVE_POINTS = 0,
    PRIMITIVE_LINES = 1,
    PRIMITIVE_LINE_STRIP = 2,
    PRIMITIVE_TRIANGLES = 3,
    PRIMITIVE_TRIANGLE_STRIP = 4,
  };
};

class QuadMesh : public Mesh {
  GDSTANDIN_CLASS(QuadMesh, Mesh)
 public:
  void set_size(const Vector2& size) { size_ = size; }
  Vector2 get_size() const { return size_; }

 private:
  Vector2 size_{1, 1};
};

class PlaneMesh : public Mesh {
  GDSTANDIN_CLASS(PlaneMesh, Mesh)
 public:
  void set_size(const Vector2& size) { size_ = size; }
  Vector2 get_size() const { return size_; }

 private:
  Vector2 size_{2, 2};
};

// A canvas layer: its children draw above the 3D scene in layer order.
class CanvasLayer : public Node {
  GDSTANDIN_CLASS(CanvasLayer, Node)
 public:
  void set_layer(int64_t layer) { layer_ = layer; }
  int64_t get_layer() const { return layer_; }

 private:
  int64_t layer_ = 1;
};

class CanvasItem : public Node {
  GDSTANDIN_CLASS(CanvasItem, Node)
 public:
  void set_visible(bool visible) { visible_ = visible; }
  bool is_visible() const { return visible_; }

 private:
  bool visible_ = true;
};

// The engine's global enums of sides and alignments.
enum Side : int64_t { SIDE_LEFT = 0, SIDE_TOP = 1, SIDE_RIGHT = 2, SIDE_BOTTOM = 3 };
enum VerticalAlignment : int64_t {
  VERTICAL_ALIGNMENT_TOP = 0,
  VERTICAL_ALIGNMENT_CENTER = 1,
  VERTICAL_ALIGNMENT_BOTTOM = 2
};

class Control : public CanvasItem {
  GDSTANDIN_CLASS(Control, CanvasItem)
 public:
  enum LayoutPreset { PRESET_TOP_RIGHT = 1, PRESET_FULL_RECT = 15 };
  enum MouseFilter { MOUSE_FILTER_STOP = 0, MOUSE_FILTER_PASS = 1, MOUSE_FILTER_IGNORE = 2 };
  void set_anchors_preset(LayoutPreset preset, bool keep_offsets = false) {
    anchors_preset_ = preset;
    keep_offsets_ = keep_offsets;
  }
  LayoutPreset get_anchors_preset() const { return anchors_preset_; }
  void set_mouse_filter(MouseFilter filter) { mouse_filter_ = filter; }
  MouseFilter get_mouse_filter() const { return mouse_filter_; }
  // The top-left corner within the parent.
  void set_position(const Vector2& position) { position_ = position; }
  Vector2 get_position() const { return position_; }

  // Placement by preset and offsets, grow direction and theme colours, kept
  // as set (the stand-in lays nothing out).
  enum LayoutPresetMode { PRESET_MODE_MINSIZE = 0, PRESET_MODE_KEEP_WIDTH = 1, PRESET_MODE_KEEP_HEIGHT = 2 };
  enum GrowDirection { GROW_DIRECTION_BEGIN = 0, GROW_DIRECTION_END = 1, GROW_DIRECTION_BOTH = 2 };
  void set_anchors_and_offsets_preset(LayoutPreset preset, LayoutPresetMode mode = PRESET_MODE_MINSIZE,
                                      int margin = 0) {
    anchors_preset_ = preset;
    preset_mode_ = mode;
    preset_margin_ = margin;
  }
  LayoutPresetMode standin_preset_mode() const { return preset_mode_; }
  int standin_preset_margin() const { return preset_margin_; }
  void set_h_grow_direction(GrowDirection direction) { h_grow_ = direction; }
  GrowDirection get_h_grow_direction() const { return h_grow_; }
  void set_offset(Side side, float offset) { offsets_[side & 3] = offset; }
  float get_offset(Side side) const { return offsets_[side & 3]; }
  void add_theme_color_override(const StringName& name, const Color& color) { theme_colors_[name] = color; }
  bool has_theme_color_override(const StringName& name) const { return theme_colors_.count(name) != 0; }
  Color get_theme_color(const StringName& name) const {
    auto found = theme_colors_.find(name);
    return found == theme_colors_.end() ? Color() : found->second;
  }

 private:
  LayoutPresetMode preset_mode_ = PRESET_MODE_MINSIZE;
  int preset_margin_ = 0;
  GrowDirection h_grow_ = GROW_DIRECTION_END;
  float offsets_[4] = {0, 0, 0, 0};
  std::map<StringName, Color> theme_colors_;
  LayoutPreset anchors_preset_ = LayoutPreset(0);
  bool keep_offsets_ = false;
  MouseFilter mouse_filter_ = MOUSE_FILTER_STOP;
  Vector2 position_;
};

class TextureRect : public Control {
  GDSTANDIN_CLASS(TextureRect, Control)
 public:
  enum ExpandMode { EXPAND_KEEP_SIZE = 0, EXPAND_IGNORE_SIZE = 1 };
  enum StretchMode { STRETCH_SCALE = 0 };
  void set_texture(const Ref<Texture2D>& texture) { texture_ = texture; }
  Ref<Texture2D> get_texture() const { return texture_; }
  void set_expand_mode(ExpandMode mode) { expand_mode_ = mode; }
  ExpandMode get_expand_mode() const { return expand_mode_; }
  void set_stretch_mode(StretchMode mode) { stretch_mode_ = mode; }
  StretchMode get_stretch_mode() const { return stretch_mode_; }
  void set_flip_v(bool flip) { flip_v_ = flip; }
  bool is_flipped_v() const { return flip_v_; }

 private:
  Ref<Texture2D> texture_;
  ExpandMode expand_mode_ = EXPAND_KEEP_SIZE;
  StretchMode stretch_mode_ = STRETCH_SCALE;
  bool flip_v_ = false;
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
  const String& get_project_folder() const { return project_folder_; }
  // Whether the project has a resource at the path.
  bool exists(const String& path, const String& type_hint = "") const;
  // The resource, or null (the type hint and cache mode are the engine's; the
  // stand-in loads afresh every time).
  Ref<Resource> load(const String& path, const String& type_hint = "", int64_t cache_mode = 1);

 private:
  String project_folder_;
};

}  // namespace godot
