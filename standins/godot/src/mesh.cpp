/*
 * Keeps mesh surfaces as arrays in memory and stores a light's parameters. add_surface_from_arrays
 * finishes its checks before it stores anything, so a refused call leaves the mesh unchanged. The
 * surface accessors go through valid_index, which reports a bad index, and they then return a
 * default value. Failures are printed, not returned, so a caller has to look at the surface count
 * to see whether an add worked.
 */
#include "godot/mesh.hpp"

#include "godot/output.hpp"

namespace godot {

namespace {

void report(const char* function, const String& text) { engine_error_print(function, __FILE__, __LINE__, text); }

// The element count of an array slot, or -1 when the slot holds no array kind
// the stand-in carries.
int64_t slot_length(const Variant& slot) {
  switch (slot.get_type()) {
    case Variant::PACKED_VECTOR3_ARRAY: return int64_t(PackedVector3Array(slot).data.size());
    case Variant::PACKED_VECTOR2_ARRAY: return int64_t(PackedVector2Array(slot).data.size());
    case Variant::PACKED_COLOR_ARRAY: return int64_t(PackedColorArray(slot).data.size());
    case Variant::PACKED_FLOAT32_ARRAY: return int64_t(PackedFloat32Array(slot).data.size());
    case Variant::PACKED_INT64_ARRAY: return int64_t(PackedInt64Array(slot).data.size());
    default: return -1;
  }
}

// The array kind each slot must hold (nil: not carried by the stand-in).
Variant::Type slot_type(int64_t slot) {
  switch (slot) {
    case Mesh::ARRAY_VERTEX:
    case Mesh::ARRAY_NORMAL: return Variant::PACKED_VECTOR3_ARRAY;
    case Mesh::ARRAY_COLOR: return Variant::PACKED_COLOR_ARRAY;
    case Mesh::ARRAY_TEX_UV:
    case Mesh::ARRAY_TEX_UV2: return Variant::PACKED_VECTOR2_ARRAY;
    case Mesh::ARRAY_TANGENT: return Variant::PACKED_FLOAT32_ARRAY;
    // The caller skips nil values before comparing, so this result matches nothing and a filled
    // slot of such a kind is refused.
    default: return Variant::NIL;
  }
}

}  // namespace

void ArrayMesh::add_surface_from_arrays(PrimitiveType primitive, const Array& arrays, const Array& blend_shapes,
                                        const Dictionary& lods, uint64_t flags) {
  (void)flags;
  if (!blend_shapes.is_empty() || !lods.is_empty()) {
    report(__func__, "The stand-in does not keep blend shapes or LODs.");
    return;
  }
  // The exact size is what allows the reads below to index slots up to ARRAY_MAX.
  if (arrays.size() != ARRAY_MAX) {
    report(__func__, "The arrays must have Mesh.ARRAY_MAX elements.");
    return;
  }
  if (get_surface_count() >= MAX_SURFACES) {
    report(__func__, "A mesh holds at most 256 surfaces.");
    return;
  }
  if (arrays[ARRAY_VERTEX].get_type() != Variant::PACKED_VECTOR3_ARRAY) {
    report(__func__, "The vertex array must be a PackedVector3Array.");
    return;
  }
  // The type was checked just above, so the length can't be -1 here.
  const int64_t length = slot_length(arrays[ARRAY_VERTEX]);
  if (length == 0) {
    report(__func__, "The vertex array is empty.");
    return;
  }
  for (int64_t slot = 0; slot < ARRAY_MAX; ++slot) {
    const Variant& value = arrays[slot];
    // Nil marks a slot the caller left unused, which is allowed for the slots other than the
    // vertices.
    if (value.get_type() == Variant::NIL) continue;
    if (value.get_type() != slot_type(slot)) {
      report(__func__, "Array slot " + String::num_int64(slot) + " holds the wrong type.");
      return;
    }
    if (slot_length(value) != length) {
      report(__func__, "Array slot " + String::num_int64(slot) + " does not match the vertex count.");
      return;
    }
  }
  // Filled index slots were refused above, so each three vertices in a row form one triangle: 6
  // vertices make two, and 7 are refused.
  if (primitive == PRIMITIVE_TRIANGLES && length % 3 != 0) {
    report(__func__, "Triangles need a vertex count that is a multiple of 3.");
    return;
  }
  Surface surface;
  surface.primitive = primitive;
  surface.length = length;
  for (int64_t slot = 0; slot < ARRAY_MAX; ++slot) surface.arrays.push_back(arrays[slot]);
  surfaces_.push_back(std::move(surface));
}

// The function name comes from the caller, so the message names the accessor that was used and not
// this helper.
bool ArrayMesh::valid_index(const char* function, int64_t surface) const {
  if (surface >= 0 && surface < get_surface_count()) return true;
  report(function, "Index p_surface = " + String::num_int64(surface) + " is out of bounds.");
  return false;
}

void ArrayMesh::surface_set_material(int64_t surface, const Ref<Material>& material) {
  if (valid_index(__func__, surface)) surfaces_[size_t(surface)].material = material;
}

Ref<Material> ArrayMesh::surface_get_material(int64_t surface) const {
  return valid_index(__func__, surface) ? surfaces_[size_t(surface)].material : Ref<Material>();
}

Array ArrayMesh::surface_get_arrays(int64_t surface) const {
  Array out;
  if (!valid_index(__func__, surface)) return out;
  for (auto& slot : surfaces_[size_t(surface)].arrays) out.push_back(slot);
  return out;
}

// A bad index also gives PRIMITIVE_TRIANGLES, so only the printed error tells it apart from a real
// triangle surface.
Mesh::PrimitiveType ArrayMesh::surface_get_primitive_type(int64_t surface) const {
  return valid_index(__func__, surface) ? surfaces_[size_t(surface)].primitive : PRIMITIVE_TRIANGLES;
}

int64_t ArrayMesh::surface_get_array_len(int64_t surface) const {
  return valid_index(__func__, surface) ? surfaces_[size_t(surface)].length : 0;
}

// ---- Light3D ----

Light3D::Light3D() : params_{1.0f, 1.0f, 1.0f, 0.5f, 5.0f, 0.0f, 1.0f} {}

// The range check keeps an integer cast to Param from writing outside params_.
void Light3D::set_param(Param param, float value) {
  if (param < 0 || param >= PARAM_MAX) {
    report(__func__, "Light parameter out of range.");
    return;
  }
  params_[param] = value;
}

// Returns 0 for a parameter out of range without reporting it, unlike set_param.
float Light3D::get_param(Param param) const {
  if (param < 0 || param >= PARAM_MAX) return 0.0f;
  return params_[param];
}

}  // namespace godot
