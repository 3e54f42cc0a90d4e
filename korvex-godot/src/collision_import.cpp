// The hub's scene export and chunk import. The walk reads each enabled shape
// once per frame and hands the whole scene to the store, whose fingerprints
// keep unchanged chunks as they were; bodies are built only for chunks whose
// merged content changed.
#include "collision_import.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "scene_entities.hpp"
#include "scene_shapes.hpp"

namespace korvex_godot {

namespace kcol = korvex_core::collision;

namespace {

// The shortest axis length a scaled shape keeps, so that a flattened body
// divides by nothing.
constexpr float MIN_AXIS_LENGTH = 1e-6f;
constexpr const char* DEBUG_MESH_NAME = "Debug";

kcol::CollisionBox world_box(const godot::Transform3D& t, const LocalBox& local) {
  kcol::CollisionBox box;
  box.centre = to_core(t.xform(local.centre));
  float* half[3] = {&box.half.x, &box.half.y, &box.half.z};
  for (int i = 0; i < 3; ++i) {
    const godot::Vector3 column = t.basis.get_column(i);
    const float s = std::max(column.length(), MIN_AXIS_LENGTH);
    *half[i] = local.half_extents[i] * s;
    box.axis[size_t(i)] = to_core(column * (1.0f / s));
  }
  return box;
}

void export_shape(const godot::CollisionShape3D& node, std::vector<kcol::CollisionBox>& boxes,
                  std::vector<korvex_core::Triangle>& triangles) {
  godot::Ref<godot::Shape3D> shape = node.get_shape();
  if (shape.is_null()) return;
  const godot::Transform3D t = node.get_global_transform();
  if (auto* concave = godot::Object_cast<godot::ConcavePolygonShape3D>(shape.ptr())) {
    const auto& faces = concave->get_faces().data;
    // A trailing group of one or two vertices is no face.
    for (size_t i = 0; i + 3 <= faces.size(); i += 3)
      triangles.push_back({to_core(t.xform(faces[i])), to_core(t.xform(faces[i + 1])), to_core(t.xform(faces[i + 2]))});
    return;
  }
  if (auto local = shape_local_box(shape.ptr())) boxes.push_back(world_box(t, *local));
}

}  // namespace

namespace {

// The walk below one node; `collides` says whether that node is a collision
// object, whose direct shapes count.
void scan_below(const godot::Node* start, bool collides, const godot::Node* skip,
                std::vector<kcol::CollisionBox>& boxes, std::vector<korvex_core::Triangle>& triangles) {
  using namespace godot;
  const int64_t count = start->get_child_count();
  for (int64_t i = 0; i < count; ++i) {
    Node* child = start->get_child(i);
    if (!child || child == skip) continue;
    const bool child_collides = child->is_class(CollisionObject3D::get_class_static());
    if (child_collides &&
        (child->is_class(CharacterBody3D::get_class_static()) || child->is_class(Area3D::get_class_static())))
      continue;
    if (collides && !child_collides) {
      auto* shape = Object_cast<CollisionShape3D>(child);
      if (shape && !shape->is_disabled()) export_shape(*shape, boxes, triangles);
    }
    if (child->get_child_count() > 0) scan_below(child, child_collides, skip, boxes, triangles);
  }
}

}  // namespace

void scan_scene_colliders(const godot::Node* start, const godot::Node* skip, std::vector<kcol::CollisionBox>& boxes,
                          std::vector<korvex_core::Triangle>& triangles) {
  scan_below(start, start->is_class(godot::CollisionObject3D::get_class_static()), skip, boxes, triangles);
}

godot::StaticBody3D* build_chunk_body(kcol::ChunkKey key, const kcol::ChunkContent& content,
                                      const godot::Ref<godot::StandardMaterial3D>& material, bool debug_visible) {
  using namespace godot;
  auto* body = new StaticBody3D;
  body->set_name(String(fmt::format("Chunk_{}_{}_{}", key.x, key.y, key.z)));
  PackedVector3Array corners;
  corners.data.reserve((content.triangles.size() + content.boxes.size() * 12) * 3);
  for (const korvex_core::Triangle& t : content.triangles)
    corners.data.insert(corners.data.end(), {to_godot(t.a), to_godot(t.b), to_godot(t.c)});
  if (!content.triangles.empty()) {
    Ref<ConcavePolygonShape3D> concave(new ConcavePolygonShape3D);
    concave->set_faces(corners);
    concave->set_backface_collision_enabled(true);
    auto* shape = new CollisionShape3D;
    shape->set_shape(Ref<Shape3D>(concave.ptr()));
    body->add_child(shape);
  }
  for (const kcol::CollisionBox& box : content.boxes) {
    Ref<BoxShape3D> cube(new BoxShape3D);
    cube->set_size(to_godot(box.half) * 2.0f);
    Transform3D place;
    for (int i = 0; i < 3; ++i) place.basis.set_column(i, to_godot(box.axis[size_t(i)]));
    place.origin = to_godot(box.centre);
    auto* shape = new CollisionShape3D;
    shape->set_shape(Ref<Shape3D>(cube.ptr()));
    shape->set_transform(place);
    body->add_child(shape);
    for (const korvex_core::Triangle& t : kcol::box_triangles(box))
      corners.data.insert(corners.data.end(), {to_godot(t.a), to_godot(t.b), to_godot(t.c)});
  }
  Ref<ArrayMesh> mesh(new ArrayMesh);
  if (!corners.data.empty()) {
    Array arrays;
    for (int slot = 0; slot < Mesh::ARRAY_MAX; ++slot) arrays.push_back(Variant());
    arrays[Mesh::ARRAY_VERTEX] = corners;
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

void apply_chunk_changes(ImportedChunks& imported, godot::Node3D* root,
                         const godot::Ref<godot::StandardMaterial3D>& material, bool debug_visible,
                         std::vector<kcol::ChunkEvent>& changes) {
  for (kcol::ChunkEvent& change : changes) {
    if (auto found = imported.find(change.key); found != imported.end()) {
      if (auto* old = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(found->second))) old->queue_free();
      imported.erase(found);
    }
    if (!change.content) continue;
    godot::StaticBody3D* body = build_chunk_body(change.key, *change.content, material, debug_visible);
    if (root) root->add_child(body);
    imported.emplace(change.key, body->get_instance_id());
  }
}

}  // namespace korvex_godot
