// The hub's scene export. The walk reads every collider of the scope in tree
// order (scan_scene_colliders, and the export's first frame and every frame
// whose notices were lost or whose source another hand changed). Between
// walks the export keeps a record of each collision shape of the scope: what
// it was read from (global transform, disabled, shape), its cut (a world box
// and the chunks it goes into, or the pieces of its world triangles in each
// chunk), kept until the shape changes; and for each chunk its shapes in tree
// order, so that a changed chunk's content is put together as a walk would
// have made it. A frame reads the shapes the engine moves, those the engine
// named (added, or their shape resource changed) and a turn of the others,
// reads and cuts the concave shapes' triangles within the frame's budget, and hands
// the store only the chunks whose shapes changed, with the chunks it had no
// room for before once room frees.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <optional>
#include <unordered_set>
#include <utility>

#include "collision_import.hpp"
#include "godot/interface.hpp"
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

// The questions a turn asks of every shape node it looks at, put to the
// engine object itself: the node's wrapper lies elsewhere in memory, and
// reaching the object through it costs a cache miss of its own per shape.
godot::Transform3D global_transform_of(GDExtensionObjectPtr node) {
  static const GDExtensionMethodBindPtr get = godot::detail::method_bind("Node3D", "get_global_transform", 3229777777u);
  godot::Transform3D t;
  godot::detail::ptrcall(get, node, nullptr, &t);
  return t;
}

bool disabled_of(GDExtensionObjectPtr node) {
  static const GDExtensionMethodBindPtr get = godot::detail::method_bind("CollisionShape3D", "is_disabled", 36873697u);
  bool disabled = false;
  godot::detail::ptrcall(get, node, nullptr, &disabled);
  return disabled;
}

// Whether the collision shape node holds the shape of the id (0: none). The
// engine's answer is taken as it comes, without the wrapper a Ref of it
// looks up, and compared by the id the object carries (an object freed
// since, whose memory another took, carries another: the engine never gives
// an id twice), without a look-up of the id.
bool holds_shape(GDExtensionObjectPtr node, godot::ObjectID shape) {
  static const GDExtensionMethodBindPtr get_shape =
      godot::detail::method_bind("CollisionShape3D", "get_shape", 3214262478u);
  static const GDExtensionMethodBindPtr unreference =
      godot::detail::method_bind("RefCounted", "unreference", 2240911060u);
  GDExtensionObjectPtr held = nullptr;
  godot::detail::ptrcall(get_shape, node, nullptr, &held);
  if (!held) return shape == 0;
  // The answer came with a reference of its own; the node keeps its own.
  const bool same = shape != 0 && godot::detail::gde().object_get_instance_id(held) == shape;
  bool last = false;
  godot::detail::ptrcall(unreference, held, nullptr, &last);
  if (last) godot::detail::gde().object_destroy(held);
  return same;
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

  // The keys of its chunks, ascending, appended to `out`.
  void chunk_keys(std::vector<kcol::ChunkKey>& out) const {
    out.insert(out.end(), keys.begin(), keys.end());
    for (const auto& piece : pieces) out.push_back(piece.first);
  }
  bool has(const kcol::ChunkKey& key) const {
    if (std::binary_search(keys.begin(), keys.end(), key)) return true;
    auto at = std::lower_bound(pieces.begin(), pieces.end(), key,
                               [](const auto& p, const kcol::ChunkKey& k) { return p.first < k; });
    return at != pieces.end() && at->first == key;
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
  // The cut of its triangles under way over frames, if any; read again once
  // that is done when it changed meanwhile.
  struct CutJob* job = nullptr;
  bool again = false;
};

// Why a shape, or a part of it, is left out; each said once per shape.
enum class LeftOut : unsigned char { not_finite, beyond_reach, cut_short, too_many_cuts, some_triangles };

std::string left_out_reason(LeftOut why) {
  switch (why) {
    case LeftOut::not_finite: return "is left out: its size or place is not a finite number";
    case LeftOut::beyond_reach:
      return "is left out: it reaches farther than " + std::to_string(std::int64_t(kcol::MAX_COORDINATE)) +
             " units from the origin";
    case LeftOut::cut_short:
      return "is cut short: it spans more than " + std::to_string(kcol::MAX_CHUNKS_PER_SHAPE) +
             " chunks of 16 units, and only those nearest its centre are kept";
    case LeftOut::too_many_cuts:
      return "is left out: its triangles span more chunks than the hub cuts in " + std::to_string(MAX_CUT_FRAMES) +
             " frames (" + std::to_string(TRIANGLE_CUTS_PER_FRAME * MAX_CUT_FRAMES) + " chunk cuts)";
    case LeftOut::some_triangles:
      return "has triangles left out: a corner is not a finite number or lies farther than " +
             std::to_string(std::int64_t(kcol::MAX_COORDINATE)) + " units from the origin";
  }
  return "";
}

// The cut of one shape's triangles, a part each frame: first its faces are
// read and placed in the world, a triangle a unit of the budget, counting
// the chunk cuts they need; then, when they need no more than a cut may
// take, they are cut.
struct CutJob {
  uint32_t slot = NO_SLOT;          // none: dropped, passed over when its turn comes
  godot::PackedVector3Array faces;  // the shape's own, shared until it changes them
  godot::Transform3D transform;
  std::vector<Triangle> world;
  std::size_t read = 0;  // faces read, in triangles
  std::size_t visits = 0;
  bool some_left_out = false;
  std::size_t next = 0;  // triangles cut
  Contribution building;
  std::unordered_map<kcol::ChunkKey, std::size_t, kcol::ChunkKeyHash> at_key;

  std::size_t triangle_count() const { return std::size_t(faces.size() / 3); }
  bool counted() const { return read == triangle_count(); }
  bool too_many() const { return visits > TRIANGLE_CUTS_PER_FRAME * MAX_CUT_FRAMES; }

  // Reads faces until `budget` is spent; true when all are read.
  bool count(std::size_t& budget) {
    const std::size_t total = triangle_count();
    if (read == 0) world.reserve(total);
    const godot::Vector3* corners = faces.ptr();
    while (read < total && budget > 0) {
      const godot::Vector3* f = corners + read * 3;
      const Triangle& triangle = world.emplace_back(
          Triangle{to_core(transform.xform(f[0])), to_core(transform.xform(f[1])), to_core(transform.xform(f[2]))});
      ++read;
      --budget;
      if (kcol::triangle_fit(triangle) != kcol::ShapeFit::fits) {
        some_left_out = true;
        ++visits;  // dropped, as the cut drops it
      } else {
        visits += std::max<std::size_t>(kcol::triangle_chunk_visits(triangle), 1);
      }
    }
    return counted();
  }

  // Cuts triangles until `budget` chunk cuts are spent; true when done.
  bool cut(std::size_t& budget) {
    while (next < world.size() && budget > 0) {
      const Triangle& triangle = world[next++];
      const bool fits = kcol::triangle_fit(triangle) == kcol::ShapeFit::fits;
      budget -= std::min(budget, fits ? std::max<std::size_t>(kcol::triangle_chunk_visits(triangle), 1) : 1);
      if (!fits) continue;
      kcol::triangle_chunks(triangle, [&](const kcol::ChunkKey& key, std::span<const Triangle> in) {
        const auto [at, fresh] = at_key.emplace(key, building.pieces.size());
        if (fresh) building.pieces.emplace_back(key, std::vector<Triangle>());
        auto& list = building.pieces[at->second].second;
        list.insert(list.end(), in.begin(), in.end());
      });
    }
    if (next < world.size()) return false;
    std::sort(building.pieces.begin(), building.pieces.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    building.triangles = world.size();
    return true;
  }
};

}  // namespace

struct SceneColliderExport::Shapes : SceneRecords<ShapeRecord> {
  godot::ObjectID start = 0;
  godot::ObjectID skip = 0;
  bool learnt = false;

  std::unordered_map<kcol::ChunkKey, std::vector<uint32_t>, kcol::ChunkKeyHash> members;  // in tree order
  // The shapes that joined or left a chunk this frame, by chunk, in the
  // order they did (with whether a walk's order placed them): its members
  // are settled once, before the chunk is put together.
  struct Touch {
    uint32_t slot;
    bool in_order;
  };
  std::unordered_map<kcol::ChunkKey, std::vector<Touch>, kcol::ChunkKeyHash> touched;
  // By slot, the last chunk settled that the shape joined or left (its
  // mark), kept apart from the records for a quick pass over a crowd.
  std::vector<std::uint64_t> touch_marks;
  std::uint64_t touch_mark = 0;
  std::vector<Touch> joining;
  std::vector<uint32_t> middle, merged;
  std::unordered_set<kcol::ChunkKey, kcol::ChunkKeyHash> changed;
  // Keys with shapes that the store had no room for; offered again as room
  // frees.
  std::unordered_set<kcol::ChunkKey, kcol::ChunkKeyHash> left_out;
  std::vector<kcol::ChunkKey> refused;
  bool said_left_out = false;
  // Shapes (by their resource, or their node) already said to be left out.
  std::unordered_set<std::uint64_t> said;
  // The warnings said since the owner last took them (take_warnings).
  std::vector<std::string> warnings;
  std::deque<CutJob> jobs;
  std::size_t budget = 0;  // units (a triangle read, a chunk cut) left this frame
  std::uint64_t boxes = 0;
  std::uint64_t triangles = 0;
  std::uint64_t walks = 0;  // over the export's life
  std::uint64_t cuts = 0;
  std::uint64_t triangles_read = 0;  // over the export's life

  // Kept from frame to frame so that a steady scene allocates nothing.
  std::vector<Notice> got;
  std::unordered_set<godot::ObjectID> added;
  std::vector<kcol::ChunkKey> old_keys, new_keys;
  std::vector<kcol::ChunkContent> contents;
  std::vector<kcol::ChunkPieces> chunk_pieces;
  std::vector<uint32_t> looking;  // the turn's members this frame

  std::uint64_t shapes() const { return boxes + triangles; }

  void forget() {
    forget_records();
    members.clear();
    touched.clear();
    touch_marks.clear();
    changed.clear();
    left_out.clear();
    jobs.clear();
    boxes = triangles = 0;
    learnt = false;
  }

  // Says once per shape why it, or a part of it, is left out.
  void say(const godot::CollisionShape3D& node, LeftOut why) {
    godot::Ref<godot::Shape3D> resource = node.get_shape();
    const std::uint64_t id = resource.is_valid() ? resource->get_instance_id() : node.get_instance_id();
    if (!said.insert(id * 8 + std::uint64_t(why)).second) return;
    warnings.push_back("KorvexCollisionHub: the collision shape " + node.get_path().str().utf8() + " " +
                       left_out_reason(why));
  }

  void set_shape(uint32_t slot, const godot::Ref<godot::Shape3D>& shape) {
    ShapeRecord& record = records[slot];
    const godot::ObjectID id = shape.is_valid() ? shape->get_instance_id() : 0;
    if (id == record.shape) return;
    if (record.shape != 0) stop_using(slot, record.shape);
    record.shape = id;
    if (id != 0) use(slot, *shape.ptr());
  }

  // Settles the members of each chunk shapes joined or left this frame: those
  // that left go, in one pass over the chunk's list, and those that joined
  // take their place in tree order (a walk's in the order it met them). Most
  // come after the chunk's others (a node added last): one look at the last
  // settles each; the others are put in order among themselves and merged
  // in one pass.
  void settle_members() {
    if (touch_marks.size() < records.size()) touch_marks.resize(records.size(), 0);
    for (auto& [key, touches] : touched) {
      ++touch_mark;
      for (const Touch& touch : touches) touch_marks[touch.slot] = touch_mark;
      std::vector<uint32_t>& list = members[key];
      list.erase(
          std::remove_if(list.begin(), list.end(), [&](uint32_t slot) { return touch_marks[slot] == touch_mark; }),
          list.end());
      joining.clear();
      middle.clear();
      // The last touch of each shape holds; a shape joins when its record
      // exports into the chunk now.
      for (auto touch = touches.rbegin(); touch != touches.rend(); ++touch) {
        if (touch_marks[touch->slot] != touch_mark) continue;
        touch_marks[touch->slot] = 0;
        const ShapeRecord& record = records[touch->slot];
        if (record.alive && record.exported.has(key)) joining.push_back(*touch);
      }
      std::reverse(joining.begin(), joining.end());
      for (const Touch& join : joining) {
        const godot::Node* node = records[join.slot].node.get();
        const godot::Node* last = list.empty() ? nullptr : records[list.back()].node.get();
        if (join.in_order || !node || !node->is_inside_tree() || list.empty() ||
            (last && last->is_inside_tree() && comes_before(*last, *node)))
          list.push_back(join.slot);
        else
          middle.push_back(join.slot);
      }
      if (!middle.empty()) merge_in_tree_order(list);
      if (list.empty()) members.erase(key);
    }
    touched.clear();
  }

  // Merges `middle` (shapes whose nodes are in the tree) into the chunk's
  // list in tree order: each after every shape whose node comes before it,
  // is gone or is out of the tree.
  void merge_in_tree_order(std::vector<uint32_t>& list) {
    std::sort(middle.begin(), middle.end(),
              [&](uint32_t a, uint32_t b) { return comes_before(*records[a].node.get(), *records[b].node.get()); });
    merged.clear();
    merged.reserve(list.size() + middle.size());
    std::size_t from = 0;
    for (uint32_t slot : middle) {
      const godot::Node& node = *records[slot].node.get();
      const std::size_t at = tree_order_place(list, node, from);
      merged.insert(merged.end(), list.begin() + std::ptrdiff_t(from), list.begin() + std::ptrdiff_t(at));
      merged.push_back(slot);
      from = at;
    }
    merged.insert(merged.end(), list.begin() + std::ptrdiff_t(from), list.end());
    list.swap(merged);
  }

  // Makes `now` what the record exports, moving it between chunks and marking
  // every chunk it leaves, joins or changes.
  void set_contribution(uint32_t slot, Contribution&& now, bool in_order) {
    Contribution& was = records[slot].exported;
    old_keys.clear();
    was.chunk_keys(old_keys);
    new_keys.clear();
    now.chunk_keys(new_keys);
    for (const kcol::ChunkKey& key : old_keys) {
      changed.insert(key);
      if (!std::binary_search(new_keys.begin(), new_keys.end(), key)) touched[key].push_back({slot, false});
    }
    for (const kcol::ChunkKey& key : new_keys) {
      changed.insert(key);
      if (!std::binary_search(old_keys.begin(), old_keys.end(), key)) touched[key].push_back({slot, in_order});
    }
    boxes = boxes - (was.box ? 1 : 0) + (now.box ? 1 : 0);
    triangles = triangles - was.triangles + now.triangles;
    was = std::move(now);
  }

  // Drops the record's cut under way, letting go of what it read; its place
  // in the queue is passed over when its turn comes.
  void drop_job(uint32_t slot) {
    ShapeRecord& record = records[slot];
    if (!record.job) return;
    *record.job = CutJob{};
    record.job = nullptr;
    record.again = false;
  }

  void remove_record(uint32_t slot) {
    ShapeRecord& record = records[slot];
    if (!record.alive) return;
    drop_job(slot);
    set_contribution(slot, Contribution{}, true);
    set_shape(slot, godot::Ref<godot::Shape3D>());
    clear_record(slot);
    free_slots.push_back(slot);
  }

  // Reads and cuts the waiting shapes' triangles within what is left of the
  // frame's budget, in the order they came; a shape done takes its new cut,
  // or none when it needs more cuts than a cut may take.
  void run_jobs() {
    while (!jobs.empty() && budget > 0) {
      CutJob& job = jobs.front();
      if (job.slot == NO_SLOT) {
        jobs.pop_front();
        continue;
      }
      if (!job.counted()) {
        const std::size_t before = job.read;
        const bool counted = job.count(budget);
        triangles_read += job.read - before;
        if (!counted) break;
        godot::CollisionShape3D* node = records[job.slot].node.get();
        if (node && job.some_left_out) say(*node, LeftOut::some_triangles);
        if (job.too_many()) {
          if (node) say(*node, LeftOut::too_many_cuts);
          job.world.clear();
          job.next = 0;
          job.building = Contribution{};
          job.building.triangles = job.triangle_count();
        } else if (!job.cut(budget)) {
          break;
        }
      } else if (!job.too_many() && !job.cut(budget)) {
        break;
      }
      const uint32_t slot = job.slot;
      Contribution done = std::move(job.building);
      jobs.pop_front();
      ShapeRecord& record = records[slot];
      record.job = nullptr;
      set_contribution(slot, std::move(done), false);
      if (record.again) {
        record.again = false;
        mark_dirty(slot);
      }
    }
  }

  // Whether the record's node (one in the tree) holds the transform, switch
  // and shape it was read with.
  static bool unchanged(const ShapeRecord& record) {
    const GDExtensionObjectPtr node = record.node.owner();
    return same_transform(global_transform_of(node), record.transform) && disabled_of(node) == record.disabled &&
           holds_shape(node, record.shape);
  }

  // Reads the shape node of a record: in full (its shape's class and values
  // too), or only whether its transform, switch or shape changed. False when
  // nothing changed.
  bool read(uint32_t slot, godot::CollisionShape3D& node, bool full, bool in_order) {
    if (!full && unchanged(records[slot])) return false;
    const godot::Transform3D t = node.get_global_transform();
    const bool disabled = node.is_disabled();
    godot::Ref<godot::Shape3D> shape = node.get_shape();
    {
      const ShapeRecord& record = records[slot];
      const godot::ObjectID id = shape.is_valid() ? shape->get_instance_id() : 0;
      if (id != record.shape) full = true;
    }
    if (records[slot].job) {
      // Read again once the cut under way is done.
      records[slot].again = true;
      return false;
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
        // Read and cut in the frame's budget, after the shapes waiting
        // before it; it keeps what it exported until then.
        CutJob& job = jobs.emplace_back();
        job.slot = slot;
        job.faces = static_cast<godot::ConcavePolygonShape3D*>(shape.ptr())->get_faces();
        job.transform = t;
        record.job = &job;
        ++cuts;
        return true;
      } else if (record.local) {
        now.box = world_box(t, *record.local);
        const kcol::ShapeFit fit = kcol::box_fit(*now.box);
        if (fit != kcol::ShapeFit::fits) {
          say(node, fit == kcol::ShapeFit::not_finite ? LeftOut::not_finite : LeftOut::beyond_reach);
        } else {
          ++cuts;
          kcol::BoxChunks cut = kcol::box_chunks(*now.box);
          if (!cut.whole) say(node, LeftOut::cut_short);
          now.keys = std::move(cut.keys);
          std::sort(now.keys.begin(), now.keys.end());
        }
      }
    }
    set_contribution(slot, std::move(now), in_order);
    return true;
  }

  // The first frame, and every frame the store's source was changed by
  // another hand or notices were lost: walks the scope, reads every shape in
  // full, puts each chunk's shapes in walk order and makes the source hold
  // exactly the chunks they make.
  void walk(const godot::Node* start_node, const godot::Node* skip_node, kcol::CollisionStore& store) {
    ++walks;
    for (ShapeRecord& record : records) record.dirty = false;
    dirty.clear();
    members.clear();
    touched.clear();
    left_out.clear();
    for (const CutJob& job : jobs)
      if (job.slot != NO_SLOT) {
        records[job.slot].job = nullptr;
        records[job.slot].again = false;
      }
    jobs.clear();
    std::vector<bool> seen(records.size(), false);
    std::vector<uint32_t> learnt_now;
    collider_scope(start_node, skip_node).walk([&](godot::Node& node, godot::Node& parent) {
      godot::CollisionShape3D* shape_node = exported_shape(node, &parent);
      if (!shape_node) return;
      uint32_t slot;
      if (auto found = by_node.find(node.get_instance_id()); found != by_node.end()) {
        slot = found->second;
        // Its chunks are joined again below, in walk order.
        set_contribution(slot, Contribution{}, true);
      } else {
        slot = add_record(*shape_node, false);
        learnt_now.push_back(slot);
      }
      if (slot >= seen.size()) seen.resize(slot + 1, false);
      seen[slot] = true;
      read(slot, *shape_node, true, true);
    });
    // The turn looks at the shapes learnt in the order of the engine's
    // objects in memory: in a scene not built in its tree's order, about
    // half what the tree's order costs.
    std::sort(learnt_now.begin(), learnt_now.end(),
              [&](uint32_t a, uint32_t b) { return records[a].node.owner() < records[b].node.owner(); });
    for (uint32_t slot : learnt_now)
      if (records[slot].alive) turn.join(slot);
    for (uint32_t slot = 0; slot < records.size(); ++slot)
      if (records[slot].alive && (slot >= seen.size() || !seen[slot])) remove_record(slot);
    run_jobs();
    settle_members();
    changed.clear();
    for (const auto& [key, slots] : members) changed.insert(key);
    hand_over(store, true);
    learnt = true;
  }

  // Offers the store again, as room frees, the keys it had none for.
  void offer_left_out(const kcol::CollisionStore& store) {
    if (left_out.empty()) return;
    const kcol::CollisionSource* source = store.source(korvex_core::HOST_SOURCE);
    const std::size_t held = source ? source->chunks.size() : 0;
    std::size_t room = store.limits().chunks_per_source > held ? store.limits().chunks_per_source - held : 0;
    for (auto it = left_out.begin(); it != left_out.end() && room > 0; --room) {
      changed.insert(*it);
      it = left_out.erase(it);
    }
  }

  // Hands the changed chunks to the store (with `whole`, as all the source
  // holds), and keeps the keys it had no room for.
  void hand_over(kcol::CollisionStore& store, bool whole) {
    put_together();
    refused.clear();
    store.set_chunks(korvex_core::HOST_SOURCE, chunk_pieces, whole, refused);
    for (const kcol::ChunkKey& key : changed) left_out.erase(key);
    for (const kcol::ChunkKey& key : refused) left_out.insert(key);
    changed.clear();
    if (!refused.empty() && !said_left_out) {
      said_left_out = true;
      const kcol::ChunkKey first = *std::min_element(refused.begin(), refused.end());
      warnings.push_back(left_out_line(store.limits().chunks_per_source, refused.size(), first));
    }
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
    look_in_turn([&](uint32_t slot) { look(slot, false); });
  }

  // Looks at the next turn of the shapes, but those the engine moves (looked
  // at every frame). Their records and nodes lie all over memory: the turn's
  // members are taken from the ring first, and each one's record and node
  // are fetched from memory a few members ahead of its look, while the
  // looks before it go on.
  template <class Look>
  void look_in_turn(Look&& look) {
    constexpr std::size_t AHEAD = 8;
    looking.clear();
    turn.next(COLLIDER_TURN, [&](uint32_t slot) { looking.push_back(slot); });
    for (std::size_t i = 0; i < looking.size(); ++i) {
      if (i + 2 * AHEAD < looking.size()) __builtin_prefetch(&records[looking[i + 2 * AHEAD]]);
      if (i + AHEAD < looking.size()) __builtin_prefetch(records[looking[i + AHEAD]].node.owner());
      // A look takes away only its own record, if any.
      const uint32_t slot = looking[i];
      if (records[slot].alive && records[slot].moving_at == NO_SLOT) look(slot);
    }
  }

  // The changed chunks' contents, each chunk's shapes in tree order, as
  // set_chunks takes them. The contents' lists serve again, frame after
  // frame, keeping their room.
  void put_together() {
    settle_members();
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

std::vector<std::string> SceneColliderExport::take_warnings() { return std::exchange(shapes_->warnings, {}); }

SceneColliderExport::Counts SceneColliderExport::counts() const {
  // A dropped cut keeps its place in the queue until its turn: not counted.
  const auto& jobs = shapes_->jobs;
  const std::size_t cutting =
      std::size_t(std::count_if(jobs.begin(), jobs.end(), [](const CutJob& job) { return job.slot != NO_SLOT; }));
  return Counts{shapes_->walks, shapes_->cuts, cutting, shapes_->triangles_read};
}

SceneColliderExport::Frame SceneColliderExport::run(const godot::Node* start, const godot::Node* skip,
                                                    kcol::CollisionStore& store) {
  Shapes& s = *shapes_;
  s.budget = TRIANGLE_CUTS_PER_FRAME;
  if (!start) {
    s.forget();
    std::vector<kcol::ChunkKey> none;
    store.set_chunks(korvex_core::HOST_SOURCE, {}, true, none);
    return Frame{0, true};
  }
  const godot::ObjectID start_id = start->get_instance_id();
  const godot::ObjectID skip_id = skip ? skip->get_instance_id() : 0;
  // Outside a tree, or in one that blocks its signals, nothing gives notice:
  // every frame is a walk, and each shape is cut whole in it.
  if (!tree_gives_notice(*start)) {
    s.forget();
    s.budget = SIZE_MAX;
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
    s.run_jobs();
    if (!s.changed.empty()) s.hand_over(store, false);
    return Frame{s.shapes(), true};
  }
  s.got.clear();
  if (!s.notices.take(s.got) || !store.kept_by_caller(korvex_core::HOST_SOURCE)) {
    s.walk(start, skip, store);
    s.run_jobs();
    if (!s.changed.empty()) s.hand_over(store, false);
    return Frame{s.shapes(), true};
  }
  s.take_notices(collider_scope(start, skip));
  s.read_changes();
  s.run_jobs();
  s.offer_left_out(store);
  if (s.changed.empty()) return Frame{s.shapes(), false};
  s.hand_over(store, false);
  return Frame{s.shapes(), true};
}

std::string left_out_line(std::size_t limit, std::size_t count, korvex_core::collision::ChunkKey first) {
  return "KorvexCollisionHub: the scene's collision spans more than " + std::to_string(limit) +
         " chunks of 16 units, the most a source holds; " + std::to_string(count) +
         " chunks are left out (the first at chunk " + std::to_string(first.x) + ", " + std::to_string(first.y) + ", " +
         std::to_string(first.z) + "), and each gets in as room frees";
}

}  // namespace korvex_godot
