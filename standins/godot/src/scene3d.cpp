// The immediate mesh's surface building; a vertex outside a begun surface,
// or a surface begun twice, is refused on the error output as the engine does.
#include "godot/scene3d.hpp"

namespace godot {

void ImmediateMesh::surface_begin(PrimitiveType primitive, const Ref<Material>& material) {
  if (building_) {
    engine_error_print(__func__, __FILE__, __LINE__, "Already creating a new surface.");
    return;
  }
  open_ = Surface{primitive, material, {}, {}};
  color_ = Color(1, 1, 1, 1);
  building_ = true;
}

void ImmediateMesh::surface_add_vertex(const Vector3& vertex) {
  if (!building_) {
    engine_error_print(__func__, __FILE__, __LINE__, "Not creating any surface. Use surface_begin() to do it.");
    return;
  }
  open_.vertices.push_back(vertex);
  open_.colors.push_back(color_);
}

void ImmediateMesh::surface_end() {
  if (!building_) {
    engine_error_print(__func__, __FILE__, __LINE__, "Not creating any surface. Use surface_begin() to do it.");
    return;
  }
  building_ = false;
  if (open_.vertices.empty()) {
    engine_error_print(__func__, __FILE__, __LINE__, "No vertices were added, surface can't be created.");
    return;
  }
  surfaces_.push_back(std::move(open_));
  open_ = Surface{};
}

}  // namespace godot
