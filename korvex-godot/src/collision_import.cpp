// The hub's scene export and chunk import. The walk reads each enabled shape
// once per frame; the whole scene goes to the store when it differs from the
// last hand-over, and the store's fingerprints keep unchanged chunks as they
// were; bodies are built only for chunks whose merged content changed.
#include "collision_import.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "korvex/core/source_filter.hpp"
#include "scene_entities.hpp"
#include "packed.hpp"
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

void export_shape(const godot::CollisionShape3D& node, WalkMemo::Seen& seen, std::vector<kcol::CollisionBox>& boxes,
                  std::vector<korvex_core::Triangle>& triangles) {
  godot::Ref<godot::Shape3D> shape = node.get_shape();
  if (shape.is_null()) return;
  const ShapeKind kind = WalkMemo::shape_kind_of(seen, *shape.ptr());
  if (kind == ShapeKind::other) return;
  const godot::Transform3D t = node.get_global_transform();
  if (kind == ShapeKind::concave) {
    const godot::PackedVector3Array packed = static_cast<const godot::ConcavePolygonShape3D*>(shape.ptr())->get_faces();
    const godot::Vector3* faces = packed.ptr();
    // A trailing group of one or two vertices is no face.
    for (int64_t i = 0; i + 3 <= packed.size(); i += 3)
      triangles.push_back({to_core(t.xform(faces[i])), to_core(t.xform(faces[i + 1])), to_core(t.xform(faces[i + 2]))});
    return;
  }
  if (auto local = local_box_of(*shape.ptr(), kind)) boxes.push_back(world_box(t, *local));
}

WalkMemo::NodeKind kind_of(const godot::Node& node) {
  using namespace godot;
  if (node.is_class(CollisionObject3D::get_class_static())) {
    const bool passed = node.is_class(CharacterBody3D::get_class_static()) || node.is_class(Area3D::get_class_static());
    return passed ? WalkMemo::NodeKind::passed_over : WalkMemo::NodeKind::collider;
  }
  return node.is_class(CollisionShape3D::get_class_static()) ? WalkMemo::NodeKind::shape : WalkMemo::NodeKind::other;
}

// The walk below one node; `collides` says whether that node is a collision
// object, whose direct shapes count.
void scan_below(const godot::Node* start, bool collides, const godot::Node* skip, WalkMemo& memo,
                std::vector<kcol::CollisionBox>& boxes, std::vector<korvex_core::Triangle>& triangles) {
  using namespace godot;
  const int64_t count = start->get_child_count();
  for (int64_t i = 0; i < count; ++i) {
    Node* child = start->get_child(i);
    if (!child || child == skip) continue;
    WalkMemo::Seen& seen = memo.visit(*child);
    const WalkMemo::NodeKind kind = seen.kind;
    if (kind == WalkMemo::NodeKind::passed_over) continue;
    if (collides && kind == WalkMemo::NodeKind::shape) {
      const auto& shape = *static_cast<const CollisionShape3D*>(child);
      if (!shape.is_disabled()) export_shape(shape, seen, boxes, triangles);
    }
    if (child->get_child_count() > 0)
      scan_below(child, kind == WalkMemo::NodeKind::collider, skip, memo, boxes, triangles);
  }
}

// Bit for bit, as the store's fingerprints see them: -0 for 0 is a change.
static_assert(sizeof(kcol::CollisionBox) == 15 * sizeof(float) && sizeof(korvex_core::Triangle) == 9 * sizeof(float),
              "the lists are compared as bytes, so they must have no padding");
template <class T>
bool same_bits(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0);
}

}  // namespace

void WalkMemo::begin_walk() {
  last_.swap(next_);
  next_.clear();
  at_ = 0;
}

WalkMemo::Seen& WalkMemo::visit(const godot::Node& node) {
  const auto address = reinterpret_cast<std::uintptr_t>(&node);
  const godot::ObjectID id = node.get_instance_id();
  if (at_ < last_.size() && last_[at_].node == address && last_[at_].id == id) {
    next_.push_back(last_[at_++]);
  } else {
    at_ = last_.size();
    next_.push_back(Seen{address, id, kind_of(node)});
  }
  return next_.back();
}

ShapeKind WalkMemo::shape_kind_of(Seen& seen, const godot::Shape3D& shape) {
  const auto address = reinterpret_cast<std::uintptr_t>(&shape);
  const godot::ObjectID id = shape.get_instance_id();
  if (seen.shape != address || seen.shape_id != id) {
    seen.shape = address;
    seen.shape_id = id;
    seen.shape_kind = shape_kind(shape);
  }
  return seen.shape_kind;
}

void scan_scene_colliders(const godot::Node* start, const godot::Node* skip, WalkMemo& memo,
                          std::vector<kcol::CollisionBox>& boxes, std::vector<korvex_core::Triangle>& triangles) {
  memo.begin_walk();
  scan_below(start, start->is_class(godot::CollisionObject3D::get_class_static()), skip, memo, boxes, triangles);
}

void scan_scene_colliders(const godot::Node* start, const godot::Node* skip, std::vector<kcol::CollisionBox>& boxes,
                          std::vector<korvex_core::Triangle>& triangles) {
  WalkMemo memo;
  scan_scene_colliders(start, skip, memo, boxes, triangles);
}

SceneColliderExport::Frame SceneColliderExport::run(const godot::Node* start, const godot::Node* skip,
                                                    kcol::CollisionStore& store) {
  boxes_.clear();
  triangles_.clear();
  if (start) scan_scene_colliders(start, skip, memo_, boxes_, triangles_);
  Frame frame{boxes_.size() + triangles_.size(), false};
  // The same lists again: the store counts what they would refuse, when that
  // is all a hand-over would do.
  if (same_bits(boxes_, handed_boxes_) && same_bits(triangles_, handed_triangles_) &&
      store.repeat_replace(korvex_core::HOST_SOURCE))
    return frame;
  store.replace_source(korvex_core::HOST_SOURCE, boxes_, triangles_);
  boxes_.swap(handed_boxes_);
  triangles_.swap(handed_triangles_);
  frame.handed_over = true;
  return frame;
}

godot::StaticBody3D* build_chunk_body(kcol::ChunkKey key, const kcol::ChunkContent& content,
                                      const godot::Ref<godot::StandardMaterial3D>& material, bool debug_visible) {
  using namespace godot;
  auto* body = new StaticBody3D;
  body->set_name(String(fmt::format("Chunk_{}_{}_{}", key.x, key.y, key.z)));
  std::vector<Vector3> corners;
  corners.reserve((content.triangles.size() + content.boxes.size() * 12) * 3);
  for (const korvex_core::Triangle& t : content.triangles)
    corners.insert(corners.end(), {to_godot(t.a), to_godot(t.b), to_godot(t.c)});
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
  if (!corners.empty()) {
    Array arrays;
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
