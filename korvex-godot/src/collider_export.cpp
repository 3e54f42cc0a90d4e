// The hub's scene export. The walk reads every collider of the scope in tree
// order (scan_scene_colliders, and the export's first frame and every frame
// the store needs the whole source). Between walks the export keeps a record
// of each collision shape of the scope: what it was read from (global
// transform, disabled, shape), what it exports (a world box, or the pieces of
// its world triangles in each chunk) and the chunks it is in; and for each
// chunk its shapes in tree order, so that a changed chunk's content is put
// together as a walk would have made it. A frame reads the shapes the engine
// moves, those the engine named (added, or their shape resource changed) and
// a turn of the others, and hands the store only the chunks whose shapes
// changed.
#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "collision_import.hpp"
#include "korvex/core/source_filter.hpp"
#include "scene_entities.hpp"

namespace korvex_godot {

namespace kcol = korvex_core::collision;
using korvex_core::Triangle;

namespace {

// The shortest axis length a scaled shape keeps, so that a flattened body
// divides by nothing.
constexpr float MIN_AXIS_LENGTH = 1e-6f;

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

void append_faces(const godot::Transform3D& t, const godot::ConcavePolygonShape3D& shape, std::vector<Triangle>& out) {
  const godot::PackedVector3Array packed = shape.get_faces();
  const godot::Vector3* faces = packed.ptr();
  // A trailing group of one or two vertices is no face.
  for (int64_t i = 0; i + 3 <= packed.size(); i += 3)
    out.push_back({to_core(t.xform(faces[i])), to_core(t.xform(faces[i + 1])), to_core(t.xform(faces[i + 2]))});
}

// The collision shape node the walk exports, when `node` is one: a
// CollisionShape3D whose parent is a collision object.
godot::CollisionShape3D* exported_shape(godot::Node& node, const godot::Node* parent) {
  auto* shape = godot::Object_cast<godot::CollisionShape3D>(&node);
  if (!shape || !godot::Object_cast<godot::CollisionObject3D>(const_cast<godot::Node*>(parent))) return nullptr;
  return shape;
}

}  // namespace

SceneScope collider_scope(const godot::Node* start, const godot::Node* skip) {
  return SceneScope{start, skip, [](const godot::Node& node) {
                      auto* object = const_cast<godot::Node*>(&node);
                      return godot::Object_cast<godot::CharacterBody3D>(object) != nullptr ||
                             godot::Object_cast<godot::Area3D>(object) != nullptr;
                    }};
}

void scan_scene_colliders(const godot::Node* start, const godot::Node* skip, std::vector<kcol::CollisionBox>& boxes,
                          std::vector<Triangle>& triangles) {
  collider_scope(start, skip).walk([&](godot::Node& node, godot::Node& parent) {
    godot::CollisionShape3D* shape_node = exported_shape(node, &parent);
    if (!shape_node || shape_node->is_disabled()) return;
    godot::Ref<godot::Shape3D> shape = shape_node->get_shape();
    if (shape.is_null()) return;
    const ShapeKind kind = shape_kind(*shape.ptr());
    if (kind == ShapeKind::other) return;
    const godot::Transform3D t = shape_node->get_global_transform();
    if (kind == ShapeKind::concave) {
      append_faces(t, *static_cast<godot::ConcavePolygonShape3D*>(shape.ptr()), triangles);
    } else if (auto local = local_box_of(*shape.ptr(), kind)) {
      boxes.push_back(world_box(t, *local));
    }
  });
}

// ---- The export, frame after frame ----

namespace {

// What one shape exports and where: one box into each of `keys`, or the
// pieces of its triangles by key; both by ascending key.
struct Contribution {
  std::optional<kcol::CollisionBox> box;
  std::vector<kcol::ChunkKey> keys;
  std::vector<std::pair<kcol::ChunkKey, std::vector<Triangle>>> pieces;
  std::size_t triangles = 0;
  bool whole = true;

  // The keys of its chunks, ascending, appended to `out`.
  void chunk_keys(std::vector<kcol::ChunkKey>& out) const {
    out.insert(out.end(), keys.begin(), keys.end());
    for (const auto& piece : pieces) out.push_back(piece.first);
  }
};

// One collision shape of the scope, as last read.
struct ShapeRecord : NodeRecord<godot::CollisionShape3D> {
  // What it was read from.
  godot::Transform3D transform;
  bool disabled = true;
  godot::ObjectID shape = 0;  // watched while held
  ShapeKind kind = ShapeKind::other;
  std::optional<LocalBox> local;
  Contribution exported;
};

}  // namespace

struct SceneColliderExport::Shapes : SceneRecords<ShapeRecord> {
  godot::ObjectID start = 0;
  godot::ObjectID skip = 0;
  bool learnt = false;

  std::unordered_map<kcol::ChunkKey, std::vector<uint32_t>, kcol::ChunkKeyHash> members;  // in tree order
  std::unordered_set<kcol::ChunkKey, kcol::ChunkKeyHash> changed;
  std::uint64_t boxes = 0;
  std::uint64_t triangles = 0;
  std::size_t partial = 0;  // records not cut whole

  // Kept from frame to frame so that a steady scene allocates nothing.
  std::vector<Notice> got;
  std::unordered_set<godot::ObjectID> added;
  std::vector<kcol::ChunkKey> old_keys, new_keys;
  std::vector<kcol::ChunkContent> contents;
  std::vector<kcol::ChunkPieces> chunk_pieces;
  std::vector<kcol::CollisionBox> list_boxes;
  std::vector<Triangle> list_triangles;

  std::uint64_t shapes() const { return boxes + triangles; }

  void forget() {
    forget_records();
    members.clear();
    changed.clear();
    boxes = triangles = 0;
    partial = 0;
    learnt = false;
  }

  void set_shape(uint32_t slot, const godot::Ref<godot::Shape3D>& shape) {
    ShapeRecord& record = records[slot];
    const godot::ObjectID id = shape.is_valid() ? shape->get_instance_id() : 0;
    if (id == record.shape) return;
    if (record.shape != 0) stop_using(slot, record.shape);
    record.shape = id;
    if (id != 0) use(slot, *shape.ptr());
  }

  // Where a shape joins a chunk: in tree order among the chunk's shapes, or
  // at the end while a walk visits them in that order.
  void join(std::vector<uint32_t>& list, uint32_t slot, const godot::Node* node, bool in_order) {
    if (in_order || !node)
      list.push_back(slot);
    else
      insert_in_tree_order(list, slot, *node);
  }

  // Makes `now` what the record exports, moving it between chunks and marking
  // every chunk it leaves, joins or changes.
  void set_contribution(uint32_t slot, Contribution&& now, const godot::Node* node, bool in_order) {
    Contribution& was = records[slot].exported;
    old_keys.clear();
    was.chunk_keys(old_keys);
    new_keys.clear();
    now.chunk_keys(new_keys);
    for (const kcol::ChunkKey& key : old_keys) {
      changed.insert(key);
      if (std::binary_search(new_keys.begin(), new_keys.end(), key)) continue;
      auto found = members.find(key);
      if (found == members.end()) continue;
      auto& list = found->second;
      list.erase(std::remove(list.begin(), list.end(), slot), list.end());
      if (list.empty()) members.erase(found);
    }
    for (const kcol::ChunkKey& key : new_keys) {
      changed.insert(key);
      if (!std::binary_search(old_keys.begin(), old_keys.end(), key)) join(members[key], slot, node, in_order);
    }
    boxes = boxes - (was.box ? 1 : 0) + (now.box ? 1 : 0);
    triangles = triangles - was.triangles + now.triangles;
    partial = partial - (was.whole ? 0 : 1) + (now.whole ? 0 : 1);
    was = std::move(now);
  }

  void remove_record(uint32_t slot) {
    ShapeRecord& record = records[slot];
    if (!record.alive) return;
    set_contribution(slot, Contribution{}, nullptr, true);
    set_shape(slot, godot::Ref<godot::Shape3D>());
    clear_record(slot);
    free_slots.push_back(slot);
  }

  // Reads the shape node of a record: in full (its shape's class and values
  // too), or only whether its transform, switch or shape changed. Appends
  // its world triangles to `faces` when given. False when nothing changed.
  bool read(uint32_t slot, godot::CollisionShape3D& node, bool full, bool in_order,
            std::vector<Triangle>* faces = nullptr) {
    const godot::Transform3D t = node.get_global_transform();
    const bool disabled = node.is_disabled();
    godot::Ref<godot::Shape3D> shape = node.get_shape();
    {
      const ShapeRecord& record = records[slot];
      const godot::ObjectID id = shape.is_valid() ? shape->get_instance_id() : 0;
      if (!full && same_transform(t, record.transform) && disabled == record.disabled && id == record.shape)
        return false;
      if (id != record.shape) full = true;
    }
    set_shape(slot, shape);
    ShapeRecord& record = records[slot];
    if (full) {
      record.kind = shape.is_valid() ? shape_kind(*shape.ptr()) : ShapeKind::other;
      record.local = shape.is_valid() && record.kind != ShapeKind::concave ? local_box_of(*shape.ptr(), record.kind)
                                                                           : std::nullopt;
    }
    record.transform = t;
    record.disabled = disabled;
    Contribution now;
    if (!disabled && shape.is_valid()) {
      if (record.kind == ShapeKind::concave) {
        std::vector<Triangle> world;
        append_faces(t, *static_cast<godot::ConcavePolygonShape3D*>(shape.ptr()), world);
        now.triangles = world.size();
        std::unordered_map<kcol::ChunkKey, std::size_t, kcol::ChunkKeyHash> at_key;
        for (const Triangle& triangle : world) {
          now.whole &= kcol::triangle_chunks(triangle, [&](const kcol::ChunkKey& key, std::span<const Triangle> in) {
            const auto [at, fresh] = at_key.emplace(key, now.pieces.size());
            if (fresh) now.pieces.emplace_back(key, std::vector<Triangle>());
            auto& list = now.pieces[at->second].second;
            list.insert(list.end(), in.begin(), in.end());
          });
        }
        std::sort(now.pieces.begin(), now.pieces.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
        if (faces) faces->insert(faces->end(), world.begin(), world.end());
      } else if (record.local) {
        now.box = world_box(t, *record.local);
        kcol::BoxChunks cut = kcol::box_chunks(*now.box);
        now.keys = std::move(cut.keys);
        now.whole = cut.whole;
        std::sort(now.keys.begin(), now.keys.end());
      }
    }
    set_contribution(slot, std::move(now), &node, in_order);
    return true;
  }

  // The first frame, and every frame the store needs the whole source: walks
  // the scope, reads every shape in full, puts each chunk's shapes in walk
  // order and replaces the source with the walk's lists.
  void walk(const godot::Node* start_node, const godot::Node* skip_node, kcol::CollisionStore& store) {
    for (ShapeRecord& record : records) record.dirty = false;
    dirty.clear();
    members.clear();
    list_boxes.clear();
    list_triangles.clear();
    std::vector<bool> seen(records.size(), false);
    collider_scope(start_node, skip_node).walk([&](godot::Node& node, godot::Node& parent) {
      godot::CollisionShape3D* shape_node = exported_shape(node, &parent);
      if (!shape_node) return;
      uint32_t slot;
      if (auto found = by_node.find(node.get_instance_id()); found != by_node.end()) {
        slot = found->second;
        // Its chunks are joined again below, in walk order.
        set_contribution(slot, Contribution{}, nullptr, true);
      } else {
        slot = add_record(*shape_node);
      }
      if (slot >= seen.size()) seen.resize(slot + 1, false);
      seen[slot] = true;
      read(slot, *shape_node, true, true, &list_triangles);
      if (const auto& box = records[slot].exported.box) list_boxes.push_back(*box);
    });
    for (uint32_t slot = 0; slot < records.size(); ++slot)
      if (records[slot].alive && (slot >= seen.size() || !seen[slot])) remove_record(slot);
    changed.clear();
    store.replace_source(korvex_core::HOST_SOURCE, list_boxes, list_triangles);
    learnt = true;
  }

  // The notices of the frame: removed shapes go, added ones are learnt, the
  // users of a changed shape are read in full.
  void take_notices(const SceneScope& scope) {
    added.clear();
    for (const Notice& notice : got) {
      switch (notice.kind) {
        case Notice::added: added.insert(notice.id); break;
        case Notice::removed:
          added.erase(notice.id);
          if (auto found = by_node.find(notice.id); found != by_node.end()) remove_record(found->second);
          break;
        case Notice::changed: resource_changed(notice.id); break;
        case Notice::renamed: break;
      }
    }
    for (godot::ObjectID id : added) {
      auto* node = godot::Object_cast<godot::CollisionShape3D>(godot::ObjectDB::get_instance(id));
      if (!node || !node->is_inside_tree() || !exported_shape(*node, node->get_parent()) || !scope.holds(*node))
        continue;
      const auto found = by_node.find(id);
      mark_dirty(found != by_node.end() ? found->second : add_record(*node));
    }
  }

  // Reads what can have changed: the dirty records in full, the moving ones
  // and a turn of the others for changes of transform, switch or shape.
  void read_changes() {
    // The notices of the frame came first: a record's node is in the tree.
    auto look = [&](uint32_t slot, bool full) {
      godot::CollisionShape3D* node = records[slot].node.get();
      if (!node) {
        remove_record(slot);  // gone without notice
        return;
      }
      read(slot, *node, full, false);
    };
    for (std::size_t i = 0; i < dirty.size(); ++i) {
      const uint32_t slot = dirty[i];
      if (!records[slot].alive || !records[slot].dirty) continue;
      records[slot].dirty = false;
      look(slot, true);
    }
    dirty.clear();
    for (std::size_t i = 0; i < moving.size(); ++i) look(moving[i], false);
    turn.next(COLLIDER_TURN, [&](uint32_t slot) {
      if (records[slot].moving_at == NO_SLOT) look(slot, false);
    });
  }

  // The changed chunks' contents, each chunk's shapes in tree order, as
  // replace_chunks takes them. The contents' lists serve again, frame after
  // frame, keeping their room.
  void put_together() {
    if (contents.size() < changed.size()) contents.resize(changed.size());
    chunk_pieces.clear();
    for (const kcol::ChunkKey& key : changed) {
      kcol::ChunkContent& content = contents[chunk_pieces.size()];
      content.boxes.clear();
      content.triangles.clear();
      if (auto found = members.find(key); found != members.end()) {
        for (uint32_t slot : found->second) {
          const Contribution& exported = records[slot].exported;
          if (exported.box) content.boxes.push_back(*exported.box);
          auto at = std::lower_bound(exported.pieces.begin(), exported.pieces.end(), key,
                                     [](const auto& p, const kcol::ChunkKey& k) { return p.first < k; });
          if (at != exported.pieces.end() && at->first == key)
            content.triangles.insert(content.triangles.end(), at->second.begin(), at->second.end());
        }
      }
      chunk_pieces.push_back({key, content.boxes, content.triangles});
    }
  }
};

SceneColliderExport::SceneColliderExport() : shapes_(std::make_unique<Shapes>()) {}
SceneColliderExport::~SceneColliderExport() = default;

void SceneColliderExport::stop() { shapes_->forget(); }

SceneColliderExport::Frame SceneColliderExport::run(const godot::Node* start, const godot::Node* skip,
                                                    kcol::CollisionStore& store) {
  Shapes& s = *shapes_;
  if (!start) {
    s.forget();
    store.replace_source(korvex_core::HOST_SOURCE, {}, {});
    return Frame{0, true};
  }
  const godot::ObjectID start_id = start->get_instance_id();
  const godot::ObjectID skip_id = skip ? skip->get_instance_id() : 0;
  // Outside a tree, or in one that blocks its signals, nothing gives notice:
  // every frame is a walk.
  if (!tree_gives_notice(*start)) {
    s.forget();
    s.walk(start, skip, store);
    s.learnt = false;
    return Frame{s.shapes(), true};
  }
  if (!s.learnt || start_id != s.start || skip_id != s.skip || !s.notices.following()) {
    s.forget();
    s.start = start_id;
    s.skip = skip_id;
    s.notices.follow(*start, skip_id);
    s.walk(start, skip, store);
    return Frame{s.shapes(), true};
  }
  s.got.clear();
  if (!s.notices.take(s.got)) {
    s.walk(start, skip, store);
    return Frame{s.shapes(), true};
  }
  s.take_notices(collider_scope(start, skip));
  s.read_changes();
  if (s.changed.empty()) {
    if (store.repeat_replace(korvex_core::HOST_SOURCE)) return Frame{s.shapes(), false};
    s.walk(start, skip, store);
    return Frame{s.shapes(), true};
  }
  if (s.partial == 0) {
    s.put_together();
    if (store.replace_chunks(korvex_core::HOST_SOURCE, s.chunk_pieces)) {
      s.changed.clear();
      return Frame{s.shapes(), true};
    }
  }
  s.walk(start, skip, store);
  return Frame{s.shapes(), true};
}

}  // namespace korvex_godot
