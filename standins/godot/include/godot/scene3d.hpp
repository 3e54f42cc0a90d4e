// The 3D scene classes that the entity registry, the collision hub and their
// views meet: the immediate mesh their lines are drawn in, the standard
// material, 3D labels, the text labels of their panels, physics bodies and
// collision shapes. All plain data: what the extension sets, a test reads back.
#pragma once

#include <cstdint>
#include <vector>

#include "godot/mesh.hpp"
#include "godot/resource.hpp"

namespace godot {

// A mesh built vertex by vertex: surfaces begun, filled and ended in turn.
// Each vertex takes the colour set last within its surface.
class ImmediateMesh : public Mesh {
  // The macro ends in a private: label, so the public: after it is needed for the members below to
  // be reachable.
  GDSTANDIN_CLASS(ImmediateMesh, Mesh)
 public:
  struct Surface {
    PrimitiveType primitive = PRIMITIVE_TRIANGLES;
    Ref<Material> material;
    std::vector<Vector3> vertices;
    std::vector<Color> colors;
  };

  // Drops the finished surfaces and also abandons one still being built, since building_ goes back
  // to false. The current colour is left as it was, and the counter rises even when there was
  // nothing to clear.
  void clear_surfaces() {
    surfaces_.clear();
    building_ = false;
    ++clears_;
  }
  void surface_begin(PrimitiveType primitive, const Ref<Material>& material = Ref<Material>());
  // Only stores the colour, so vertices already added keep theirs; call it before the vertices it
  // is meant for.
  void surface_set_color(const Color& color) { color_ = color; }
  void surface_add_vertex(const Vector3& vertex);
  void surface_end();

  // Counts surfaces_ alone, so a surface still held in open_ is not included.
  int64_t get_surface_count() const { return int64_t(surfaces_.size()); }
  // Stand-in view: a finished surface, and how often the mesh was cleared.
  const Surface& standin_surface(int64_t index) const { return surfaces_.at(size_t(index)); }
  // Nothing here resets the count, so a test compares two readings: 3 before a step and 5 after it
  // mean two clears in between.
  uint64_t standin_clears() const { return clears_; }

 private:
  std::vector<Surface> surfaces_;
  // The surface in progress is kept apart from surfaces_, so readers of the mesh do not see it
  // half filled.
  Surface open_;
  bool building_ = false;
  Color color_{1, 1, 1, 1};
  uint64_t clears_ = 0;
};

// Render settings kept as set: the setters do not affect one another, so they can be called in
// whatever order suits.
class BaseMaterial3D : public Material {
  GDSTANDIN_CLASS(BaseMaterial3D, Material)
 public:
  enum ShadingMode { SHADING_MODE_UNSHADED = 0, SHADING_MODE_PER_PIXEL = 1, SHADING_MODE_PER_VERTEX = 2 };
  // FLAG_MAX is both the length of flags_ and the exclusive upper bound of the checks below.
  // Values from 3 to 24 have no name here but are still stored and read back.
  enum Flags {
    FLAG_DISABLE_DEPTH_TEST = 0,
    FLAG_ALBEDO_FROM_VERTEX_COLOR = 1,
    FLAG_SRGB_VERTEX_COLOR = 2,
    FLAG_MAX = 25,
  };
  enum BillboardMode { BILLBOARD_DISABLED = 0, BILLBOARD_ENABLED = 1, BILLBOARD_FIXED_Y = 2 };
  void set_shading_mode(ShadingMode mode) { shading_ = mode; }
  ShadingMode get_shading_mode() const { return shading_; }
  void set_flag(Flags flag, bool on) {
    // A value outside 0 to 24 is dropped silently; without the check it would write past the end
    // of flags_.
    if (flag >= 0 && flag < FLAG_MAX) flags_[flag] = on;
  }
  // The range tests come first so that && stops before indexing: a flag of 25 gives false and
  // flags_[25] is never read.
  bool get_flag(Flags flag) const { return flag >= 0 && flag < FLAG_MAX && flags_[flag]; }
  void set_render_priority(int64_t priority) { render_priority_ = priority; }
  int64_t get_render_priority() const { return render_priority_; }
  enum Transparency { TRANSPARENCY_DISABLED = 0, TRANSPARENCY_ALPHA = 1 };
  void set_transparency(Transparency transparency) { transparency_ = transparency; }
  Transparency get_transparency() const { return transparency_; }
  enum CullMode { CULL_BACK = 0, CULL_FRONT = 1, CULL_DISABLED = 2 };
  void set_cull_mode(CullMode mode) { cull_mode_ = mode; }
  CullMode get_cull_mode() const { return cull_mode_; }
  void set_albedo(const Color& color) { albedo_ = color; }
  Color get_albedo() const { return albedo_; }

 private:
  ShadingMode shading_ = SHADING_MODE_PER_PIXEL;
  // The empty braces clear the whole array, so a flag reads false until it is set.
  bool flags_[FLAG_MAX] = {};
  int64_t render_priority_ = 0;
  Transparency transparency_ = TRANSPARENCY_DISABLED;
  CullMode cull_mode_ = CULL_BACK;
  Color albedo_{1, 1, 1, 1};
};

// Adds no state of its own; it exists so that the class has its own name for Object_cast, which
// tests the name before casting.
class StandardMaterial3D : public BaseMaterial3D {
  GDSTANDIN_CLASS(StandardMaterial3D, BaseMaterial3D)
};

// A text drawn in the 3D scene.
class Label3D : public GeometryInstance3D {
  GDSTANDIN_CLASS(Label3D, GeometryInstance3D)
 public:
  using BillboardMode = BaseMaterial3D::BillboardMode;
  // These numbers differ from BaseMaterial3D::Flags: FLAG_DISABLE_DEPTH_TEST is 2 here and 0
  // there, so a value of one enum must not be cast to the other.
  enum DrawFlags { FLAG_SHADED = 0, FLAG_DOUBLE_SIDED = 1, FLAG_DISABLE_DEPTH_TEST = 2, FLAG_FIXED_SIZE = 3 };

  void set_text(const String& text) { text_ = text; }
  const String& get_text() const { return text_; }
  void set_billboard_mode(BillboardMode mode) { billboard_ = mode; }
  BillboardMode get_billboard_mode() const { return billboard_; }
  void set_draw_flag(DrawFlags flag, bool on) {
    // The 4 has to match the length of draw_flags_ and the number of DrawFlags values; a new flag
    // means changing it here, in the getter and in the array. Flags out of range are ignored.
    if (flag >= 0 && flag < 4) draw_flags_[flag] = on;
  }
  bool get_draw_flag(DrawFlags flag) const { return flag >= 0 && flag < 4 && draw_flags_[flag]; }
  void set_font_size(int64_t size) { font_size_ = size; }
  int64_t get_font_size() const { return font_size_; }
  void set_pixel_size(float size) { pixel_size_ = size; }
  float get_pixel_size() const { return pixel_size_; }
  void set_outline_size(int64_t size) { outline_size_ = size; }
  int64_t get_outline_size() const { return outline_size_; }
  void set_outline_modulate(const Color& color) { outline_modulate_ = color; }
  Color get_outline_modulate() const { return outline_modulate_; }
  void set_modulate(const Color& color) { modulate_ = color; }
  Color get_modulate() const { return modulate_; }
  void set_render_priority(int64_t priority) { render_priority_ = priority; }
  int64_t get_render_priority() const { return render_priority_; }
  void set_outline_render_priority(int64_t priority) { outline_render_priority_ = priority; }
  int64_t get_outline_render_priority() const { return outline_render_priority_; }
  void set_vertical_alignment(VerticalAlignment alignment) { vertical_alignment_ = alignment; }
  VerticalAlignment get_vertical_alignment() const { return vertical_alignment_; }

 private:
  String text_;
  BillboardMode billboard_ = BaseMaterial3D::BILLBOARD_DISABLED;
  bool draw_flags_[4] = {true, false, false, false};
  int64_t font_size_ = 32;
  // The size of one font pixel in scene units: with the default font size of 32, the text is about
  // 32 * 0.005 = 0.16 units high.
  float pixel_size_ = 0.005f;
  int64_t outline_size_ = 12;
  Color outline_modulate_{0, 0, 0, 1};
  Color modulate_{1, 1, 1, 1};
  int64_t render_priority_ = 0;
  // One below the text's own priority of 0, so the outline sorts behind the letters. When the
  // text's priority is changed, this one does not follow and has to be set as well.
  int64_t outline_render_priority_ = -1;
  VerticalAlignment vertical_alignment_ = VERTICAL_ALIGNMENT_CENTER;
};

// A label of BBCode text on the canvas.
class RichTextLabel : public Control {
  GDSTANDIN_CLASS(RichTextLabel, Control)
 public:
  // Only records the switch. The text is not parsed, so get_text returns it with its tags, whether
  // this is called before or after set_text.
  void set_use_bbcode(bool on) { bbcode_ = on; }
  bool is_using_bbcode() const { return bbcode_; }
  void set_text(const String& text) { text_ = text; }
  const String& get_text() const { return text_; }
  void set_fit_content(bool on) { fit_content_ = on; }
  bool is_fit_content_enabled() const { return fit_content_; }
  void set_scroll_active(bool on) { scroll_active_ = on; }
  bool is_scroll_active() const { return scroll_active_; }

 private:
  bool bbcode_ = false;
  String text_;
  bool fit_content_ = false;
  bool scroll_active_ = true;
};

// A label of plain text on the canvas.
class Label : public Control {
  // Derives from Control and not from RichTextLabel, so the two are unrelated types and each keeps
  // its own text.
  GDSTANDIN_CLASS(Label, Control)
 public:
  void set_text(const String& text) { text_ = text; }
  const String& get_text() const { return text_; }

 private:
  String text_;
};

// Collision shapes.
class Shape3D : public Resource {
  GDSTANDIN_CLASS(Shape3D, Resource)
};

class BoxShape3D : public Shape3D {
  GDSTANDIN_CLASS(BoxShape3D, Shape3D)
 public:
  // The full edge lengths, not half extents: a size of 1 reaches 0.5 to either side of the centre.
  void set_size(const Vector3& size) { size_ = size; }
  Vector3 get_size() const { return size_; }

 private:
  Vector3 size_{1, 1, 1};
};

class SphereShape3D : public Shape3D {
  GDSTANDIN_CLASS(SphereShape3D, Shape3D)
 public:
  void set_radius(float radius) { radius_ = radius; }
  float get_radius() const { return radius_; }

 private:
  float radius_ = 0.5f;
};

class CylinderShape3D : public Shape3D {
  GDSTANDIN_CLASS(CylinderShape3D, Shape3D)
 public:
  void set_radius(float radius) { radius_ = radius; }
  float get_radius() const { return radius_; }
  void set_height(float height) { height_ = height; }
  float get_height() const { return height_; }

 private:
  float radius_ = 0.5f;
  // The full height, so the default cylinder reaches 1.0 above and below its centre.
  float height_ = 2.0f;
};

class CapsuleShape3D : public Shape3D {
  GDSTANDIN_CLASS(CapsuleShape3D, Shape3D)
 public:
  // Neither setter adjusts the other value, so radius and height read back exactly as set, in
  // either order.
  void set_radius(float radius) { radius_ = radius; }
  float get_radius() const { return radius_; }
  // The total height, the two caps included.
  void set_height(float height) { height_ = height; }
  float get_height() const { return height_; }

 private:
  float radius_ = 0.5f;
  // With the default radius of 0.5 the two caps take 1.0 of this height, which leaves a straight
  // middle part of 2.0 - 2 * 0.5 = 1.0.
  float height_ = 2.0f;
};

class ConvexPolygonShape3D : public Shape3D {
  GDSTANDIN_CLASS(ConvexPolygonShape3D, Shape3D)
 public:
  // Keeps the points as given; no hull is computed from them and no point is dropped.
  void set_points(const PackedVector3Array& points) { points_ = points; }
  const PackedVector3Array& get_points() const { return points_; }

 private:
  PackedVector3Array points_;
};

// Triangles by their corners, three vertices a face; collides one-sided
// unless backface collision is on.
class ConcavePolygonShape3D : public Shape3D {
  GDSTANDIN_CLASS(ConcavePolygonShape3D, Shape3D)
 public:
  // Stored as one flat list without grouping or checking: 12 vertices stand for 4 triangles, the
  // first made of entries 0, 1 and 2.
  void set_faces(const PackedVector3Array& faces) { faces_ = faces; }
  const PackedVector3Array& get_faces() const { return faces_; }
  void set_backface_collision_enabled(bool on) { backface_collision_ = on; }
  bool is_backface_collision_enabled() const { return backface_collision_; }

 private:
  PackedVector3Array faces_;
  bool backface_collision_ = false;
};

// An infinite plane through the origin, its normal up (the stand-in keeps no
// other plane).
class WorldBoundaryShape3D : public Shape3D {
  // Has no fields, so the class alone tells a reader which plane is meant.
  GDSTANDIN_CLASS(WorldBoundaryShape3D, Shape3D)
};

// A ray along the shape's +Z that pushes what it touches apart.
class SeparationRayShape3D : public Shape3D {
  GDSTANDIN_CLASS(SeparationRayShape3D, Shape3D)
 public:
  void set_length(float length) { length_ = length; }
  float get_length() const { return length_; }

 private:
  // By default the ray runs from the shape's origin to (0, 0, 1).
  float length_ = 1.0f;
};

// A grid of heights, map_width by map_depth, one unit apart.
class HeightMapShape3D : public Shape3D {
  GDSTANDIN_CLASS(HeightMapShape3D, Shape3D)
 public:
  // Width, depth and data are set separately and do not change one another: a new width does not
  // resize the heights. A caller sets all three to agree, so a 3 by 2 map goes with 6 heights.
  void set_map_width(int64_t width) { width_ = width; }
  int64_t get_map_width() const { return width_; }
  void set_map_depth(int64_t depth) { depth_ = depth; }
  int64_t get_map_depth() const { return depth_; }
  void set_map_data(const PackedFloat32Array& data) { data_ = data; }
  const PackedFloat32Array& get_map_data() const { return data_; }

 private:
  int64_t width_ = 2;
  int64_t depth_ = 2;
  PackedFloat32Array data_;
};

class CollisionShape3D : public Node3D {
  GDSTANDIN_CLASS(CollisionShape3D, Node3D)
 public:
  // Ref converts from a raw pointer but not from a Ref of another type, so a Ref<BoxShape3D> is
  // passed as box.ptr(). The node then holds its own counted reference, and a shape given to two
  // nodes is shared, not copied.
  void set_shape(const Ref<Shape3D>& shape) { shape_ = shape; }
  Ref<Shape3D> get_shape() const { return shape_; }
  // Only sets the flag; the shape stays attached and get_shape still returns it.
  void set_disabled(bool disabled) { disabled_ = disabled; }
  bool is_disabled() const { return disabled_; }

 private:
  // Null until set_shape is called, so readers check the Ref before using it.
  Ref<Shape3D> shape_;
  bool disabled_ = false;
};

// Physics bodies: only their class matters here.
class CollisionObject3D : public Node3D {
  GDSTANDIN_CLASS(CollisionObject3D, Node3D)
};
// The common base of the static, rigid and character bodies, so one cast to it covers all three.
class PhysicsBody3D : public CollisionObject3D {
  GDSTANDIN_CLASS(PhysicsBody3D, CollisionObject3D)
};
class StaticBody3D : public PhysicsBody3D {
  GDSTANDIN_CLASS(StaticBody3D, PhysicsBody3D)
};
class RigidBody3D : public PhysicsBody3D {
  GDSTANDIN_CLASS(RigidBody3D, PhysicsBody3D)
};
class CharacterBody3D : public PhysicsBody3D {
  GDSTANDIN_CLASS(CharacterBody3D, PhysicsBody3D)
};
// Derives from CollisionObject3D directly, so it is not a PhysicsBody3D; code that wants areas as
// well as bodies tests for the common base.
class Area3D : public CollisionObject3D {
  GDSTANDIN_CLASS(Area3D, CollisionObject3D)
};

}  // namespace godot
