// Meshes built from arrays and point lights, kept as plain data tests can read.
#pragma once

#include <cstdint>
#include <vector>

#include "godot/resource.hpp"

namespace godot {

// A mesh of surfaces, each made from the arrays of one Mesh::ARRAY_MAX slot
// Array. Surfaces the engine would refuse (a wrong slot count, no vertices,
// arrays of different lengths, triangles that do not come in threes, more
// than 256 surfaces) are reported on the error output and not added.
class ArrayMesh : public Mesh {
  GDSTANDIN_CLASS(ArrayMesh, Mesh)
 public:
  static constexpr int64_t MAX_SURFACES = 256;

  void add_surface_from_arrays(PrimitiveType primitive, const Array& arrays, const Array& blend_shapes = Array(),
                               const Dictionary& lods = Dictionary(), uint64_t flags = 0);
  int64_t get_surface_count() const { return int64_t(surfaces_.size()); }
  void surface_set_material(int64_t surface, const Ref<Material>& material);
  Ref<Material> surface_get_material(int64_t surface) const;
  // A copy of the surface's arrays (an empty Array for a bad index).
  Array surface_get_arrays(int64_t surface) const;
  PrimitiveType surface_get_primitive_type(int64_t surface) const;
  int64_t surface_get_array_len(int64_t surface) const;

 private:
  struct Surface {
    PrimitiveType primitive = PRIMITIVE_TRIANGLES;
    std::vector<Variant> arrays;
    int64_t length = 0;
    Ref<Material> material;
  };
  bool valid_index(const char* function, int64_t surface) const;
  std::vector<Surface> surfaces_;
};

class Light3D : public Node3D {
  GDSTANDIN_CLASS(Light3D, Node3D)
 public:
  enum Param {
    PARAM_ENERGY = 0,
    PARAM_INDIRECT_ENERGY = 1,
    PARAM_VOLUMETRIC_FOG_ENERGY = 2,
    PARAM_SPECULAR = 3,
    PARAM_RANGE = 4,
    PARAM_SIZE = 5,
    PARAM_ATTENUATION = 6,
    PARAM_MAX = 7,  // the stand-in keeps the parameters up to attenuation
  };
  Light3D();
  void set_color(const Color& color) { color_ = color; }
  Color get_color() const { return color_; }
  void set_param(Param param, float value);
  float get_param(Param param) const;
  void set_shadow(bool enabled) { shadow_ = enabled; }
  bool has_shadow() const { return shadow_; }

 private:
  Color color_{1, 1, 1, 1};
  float params_[PARAM_MAX];
  bool shadow_ = false;
};

class OmniLight3D : public Light3D {
  GDSTANDIN_CLASS(OmniLight3D, Light3D)
};

}  // namespace godot
