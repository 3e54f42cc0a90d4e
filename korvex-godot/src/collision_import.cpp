// The hub's chunk import: bodies are built only for chunks whose merged
// content changed. (The scene export is collider_export.cpp's.)
#include "collision_import.hpp"

#include <fmt/format.h>

#include "godot/binding.hpp"
#include "packed.hpp"
#include "scene_entities.hpp"

namespace korvex_godot {

namespace kcol = korvex_core::collision;

namespace {

// Keeps one static body per imported chunk in step with the window's changes. apply_chunk_changes
// goes through them in order, retires the body a chunk already has and, when the change carries
// content, has build_chunk_body make a new one outside the tree. The collision shapes and the
// debug mesh come from the same triangles and boxes, so what is drawn is what collides. Bodies are
// remembered by object id, since scripts can free them between calls.
constexpr const char* DEBUG_MESH_NAME = "Debug";

}  // namespace

godot::StaticBody3D* build_chunk_body(kcol::ChunkKey key, const kcol::ChunkContent& content,
                                      const godot::Ref<godot::StandardMaterial3D>& material, bool debug_visible) {
  using namespace godot;
  auto* body = new StaticBody3D;
  body->set_name(String(fmt::format("Chunk_{}_{}_{}", key.x, key.y, key.z)));
  std::vector<Vector3> corners;
  // A box is drawn as 12 triangles of 3 corners: 2 loose triangles and 1 box reserve (2 + 12) * 3
  // = 42.
  corners.reserve((content.triangles.size() + content.boxes.size() * 12) * 3);
  for (const korvex_core::Triangle& t : content.triangles)
    corners.insert(corners.end(), {to_godot(t.a), to_godot(t.b), to_godot(t.c)});
  // The concave shape must be made while corners holds the loose triangles alone. The box loop
  // below appends to the same list for the debug mesh, and made after it the shape would collide
  // with each box twice.
  if (!content.triangles.empty()) {
    Ref<ConcavePolygonShape3D> concave(new ConcavePolygonShape3D);
    concave->set_faces(packed_array<PackedVector3Array>(corners));
    concave->set_backface_collision_enabled(true);
    auto* shape = new CollisionShape3D;
    shape->set_shape(Ref<Shape3D>(concave.ptr()));
    body->add_child(shape);
  }
  for (const kcol::CollisionBox& box : content.boxes) {
    Ref<BoxShape3D> cube(new BoxShape3D);
    // BoxShape3D takes full edge lengths, so half extents of (1, 2, 3) become a size of (2, 4, 6).
    cube->set_size(to_godot(box.half) * 2.0f);
    Transform3D place;
    for (int i = 0; i < 3; ++i) place.basis.set_column(i, to_godot(box.axis[size_t(i)]));
    place.origin = to_godot(box.centre);
    auto* shape = new CollisionShape3D;
    shape->set_shape(Ref<Shape3D>(cube.ptr()));
    shape->set_transform(place);
    body->add_child(shape);
    for (const korvex_core::Triangle& t : kcol::box_triangles(box))
      corners.insert(corners.end(), {to_godot(t.a), to_godot(t.b), to_godot(t.c)});
  }
  Ref<ArrayMesh> mesh(new ArrayMesh);
  // A chunk without geometry keeps a mesh with no surface, as the engine refuses a surface without
  // vertices.
  if (!corners.empty()) {
    Array arrays;
    // The engine expects all ARRAY_MAX slots to be there; those left null mean the surface has no
    // such data.
    for (int slot = 0; slot < Mesh::ARRAY_MAX; ++slot) arrays.push_back(Variant());
    arrays[Mesh::ARRAY_VERTEX] = packed_array<PackedVector3Array>(corners);
    mesh->add_surface_from_arrays(Mesh::PRIMITIVE_TRIANGLES, arrays);
  }
  auto* debug = new MeshInstance3D;
  debug->set_name(DEBUG_MESH_NAME);
  debug->set_mesh(Ref<Mesh>(mesh.ptr()));
  if (material.is_valid()) debug->set_material_override(Ref<Material>(material.ptr()));
  debug->set_cast_shadows_setting(GeometryInstance3D::SHADOW_CASTING_SETTING_OFF);
  debug->set_visible(debug_visible);
  body->add_child(debug);
  return body;
}

bool apply_chunk_changes(godot::Object* owner, ImportedChunks& imported, godot::Node3D* root,
                         const godot::Ref<godot::StandardMaterial3D>& material, const bool& debug_visible,
                         std::vector<kcol::ChunkEvent>& changes) {
  // The root is looked up anew for each body: a script run by the last one
  // may have freed it.
  const godot::ObjectID root_id = root ? root->get_instance_id() : 0;
  for (kcol::ChunkEvent& change : changes) {
    if (auto found = imported.find(change.key); found != imported.end()) {
      if (auto* old = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(found->second))) old->queue_free();
      imported.erase(found);
    }
    // A change without content is an unload, which the removal above has already finished.
    if (!change.content) continue;
    godot::StaticBody3D* body = build_chunk_body(change.key, *change.content, material, debug_visible);
    // Recorded before the add, because after a false return the hub is gone and its map with it.
    imported.emplace(change.key, body->get_instance_id());
    auto* parent = root_id ? godot::Object_cast<godot::Node3D>(godot::ObjectDB::get_instance(root_id)) : nullptr;
    if (parent && !godot::call_out(owner, [&] { parent->add_child(body); })) return false;
  }
  return true;
}

}  // namespace korvex_godot
