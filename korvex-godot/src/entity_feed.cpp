// The registry's scene source. It keeps a record of each entity node of the
// scope: its default kind, whether the engine moves it, what it was read
// from (global transform, box from its shape children, metadata), the report
// it makes and whether the store holds it; every entity node in tree order;
// the shape children and shapes whose change makes an entity's box change;
// and the members of the entity group anywhere in the tree, whose count the
// tree keeps, to tell when a node joins or leaves the group (which the
// engine gives no notice of). A frame hands the store only the reports that
// changed, the entities that went, and how many nodes the list refused.
#include "entity_feed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "entity_view.hpp"
#include "godot/scene3d.hpp"
#include "scene_entities.hpp"
#include "scene_tracker.hpp"

namespace korvex_godot {

namespace ke = korvex_core::entity;

namespace {

bool finite(const korvex_core::Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

// A shape an entity's box is read from: its id and the object, to watch.
using ShapeUse = std::pair<godot::ObjectID, const godot::Object*>;

struct EntityRecord : NodeRecord<godot::Node3D> {
  const char* kind = nullptr;  // without metadata
  bool by_group = false;       // an entity only as a member of the entity group
  bool read = false;           // read since it came among the first the store accepts
  bool held = false;           // the store holds it
  bool changed = false;        // its report changed since the store got it
  godot::Transform3D transform;
  std::optional<EntityBox> box;
  std::vector<godot::ObjectID> children;  // its collision shape children, as last read
  std::vector<godot::ObjectID> shapes;    // their shapes, watched
  // The node's name when last read, and its text, made again only when the
  // name changed.
  godot::StringName name;
  std::string name_text;
  ke::EntityReport report;
};

}  // namespace

struct SceneEntityFeed::Entities : SceneRecords<EntityRecord> {
  SceneNames names;
  godot::ObjectID start = 0;
  godot::ObjectID skip = 0;
  bool learnt = false;
  std::uint64_t lists = 0;  // the source's lists after this feed's last one

  std::vector<uint32_t> freed;    // free once out of the order
  std::vector<uint32_t> order;    // every record, in tree order (dead ones until the next pass)
  bool pass = false;              // what the store accepts must be worked out again
  std::size_t accepted = 0;       // of the last pass
  std::size_t within = 0;         // records of `order` up to the last one accepted, or all
  std::vector<uint32_t> touched;  // read this frame
  std::unordered_map<godot::ObjectID, uint32_t> child_of;
  std::vector<godot::ObjectID> group;  // members of the entity group, anywhere in the tree
  std::unordered_map<godot::ObjectID, std::size_t> group_at;
  Turns turns, group_turns;

  // Kept from frame to frame so that a steady scene allocates nothing.
  std::vector<Notice> got;
  std::unordered_set<godot::ObjectID> added;
  std::vector<ke::EntityReport> reported;
  std::vector<std::uint64_t> dropped;
  std::vector<godot::ObjectID> read_children;  // an entity's shape children as read_full finds them
  std::vector<ShapeUse> read_shapes;           // and their shapes
  ke::EntityReport before;                     // an entity's report before a read

  // Stops following and forgets everything (the notices let go of every
  // watched shape).
  void forget() {
    forget_records();
    start = skip = 0;
    learnt = false;
    lists = 0;
    freed.clear();
    order.clear();
    pass = false;
    accepted = within = 0;
    touched.clear();
    child_of.clear();
    group.clear();
    group_at.clear();
    turns.restart();
    group_turns.restart();
    reported.clear();
    dropped.clear();
  }

  // ---- The members of the entity group ----

  void group_add(godot::ObjectID id) {
    if (group_at.emplace(id, group.size()).second) group.push_back(id);
  }
  void group_remove(godot::ObjectID id) {
    const auto found = group_at.find(id);
    if (found == group_at.end()) return;
    const std::size_t at = found->second;
    group_at.erase(found);
    if (at + 1 != group.size()) {
      group[at] = group.back();
      group_at[group[at]] = at;
    }
    group.pop_back();
  }

  // ---- Records ----

  uint32_t add_entity(godot::Node3D& node, const char* kind) {
    const uint32_t slot = add_record(node);
    EntityRecord& record = records[slot];
    record.kind = kind;
    record.by_group = std::strcmp(kind, "entity") == 0;
    pass = true;
    return slot;
  }

  // The record's shape children and the shapes it watches become these; as
  // they were, nothing is let go and watched again (a notice may still have
  // taken a child's entry: it is made again).
  void set_children(uint32_t slot, const std::vector<godot::ObjectID>& children, const std::vector<ShapeUse>& shapes) {
    EntityRecord& record = records[slot];
    if (record.children != children) {
      for (godot::ObjectID child : record.children)
        if (auto found = child_of.find(child); found != child_of.end() && found->second == slot) child_of.erase(found);
      record.children = children;
    }
    for (godot::ObjectID child : children) child_of[child] = slot;
    if (std::equal(record.shapes.begin(), record.shapes.end(), shapes.begin(), shapes.end(),
                   [](godot::ObjectID held, const ShapeUse& now) { return held == now.first; }))
      return;
    for (godot::ObjectID shape : record.shapes) stop_using(slot, shape);
    record.shapes.clear();
    for (const auto& [id, shape] : shapes) {
      use(slot, *shape);
      record.shapes.push_back(id);
    }
  }

  void remove_record(uint32_t slot) {
    EntityRecord& record = records[slot];
    if (!record.alive) return;
    set_children(slot, {}, {});
    if (record.held) dropped.push_back(record.node.id());
    clear_record(slot);
    freed.push_back(slot);
    pass = true;
  }

  // ---- Reading ----

  void touch(uint32_t slot, const ke::EntityReport& before) {
    EntityRecord& record = records[slot];
    if (!(record.report == before)) {
      record.changed = true;
      touched.push_back(slot);
      // Refused or taken again: what the store accepts changes.
      if (finite(before.position) != finite(record.report.position)) pass = true;
    }
  }

  // In full: its place, its shape children and its metadata.
  void read_full(uint32_t slot, const godot::Node3D& node) {
    read_children.clear();
    read_shapes.clear();
    std::optional<EntityBox> box =
        entity_box(node, [&](const godot::Node& child, const godot::Ref<godot::Shape3D>& shape) {
          read_children.push_back(child.get_instance_id());
          if (shape.is_valid()) read_shapes.emplace_back(shape->get_instance_id(), shape.ptr());
        });
    set_children(slot, read_children, read_shapes);
    EntityRecord& record = records[slot];
    before = record.report;
    const bool first = !record.read;
    record.transform = node.get_global_transform();
    record.box = box;
    record.read = true;
    place_entity(record.transform, record.box, record.report);
    if (const godot::StringName name = node.get_name(); !(name == record.name)) {
      record.name_text = godot::String(name).utf8();
      record.name = name;
    }
    describe_entity(node, record.kind, record.name_text, names, record.report);
    if (first) {
      record.changed = true;
      touched.push_back(slot);
    } else {
      touch(slot, before);
    }
  }

  // Only its place, when its transform changed.
  void read_place(uint32_t slot, const godot::Node3D& node) {
    EntityRecord& record = records[slot];
    const godot::Transform3D t = node.get_global_transform();
    if (same_transform(t, record.transform)) return;
    before = record.report;
    record.transform = t;
    place_entity(t, record.box, record.report);
    touch(slot, before);
  }

  // The node of a record to read, or none when it went without notice (the
  // notices of the frame came first: a record's node is in the tree).
  godot::Node3D* live_node(uint32_t slot) {
    if (godot::Node3D* node = records[slot].node.get()) return node;
    remove_record(slot);
    return nullptr;
  }

  // ---- Learning and following ----

  void learn(const godot::Node& start_node, const godot::Node* skip_node, const ke::EntityStore& store) {
    entity_scope(&start_node, skip_node, names).walk([&](godot::Node& node, godot::Node&) {
      if (const char* kind = entity_default_kind(node, names))
        order.push_back(add_entity(static_cast<godot::Node3D&>(node), kind));
    });
    if (godot::SceneTree* tree = start_node.get_tree()) {
      const godot::Array members = tree->get_nodes_in_group(names.entity_group);
      for (int64_t i = 0; i < members.size(); ++i)
        if (auto* member = godot::Object_cast<godot::Node>(static_cast<godot::Object*>(members[i])))
          group_add(member->get_instance_id());
    }
    // What the store already holds of the source stays under its ids.
    if (const auto source = store.sources().find(SCENE_SOURCE); source != store.sources().end()) {
      for (const auto& [source_id, id] : source->second.ids) {
        if (const auto found = by_node.find(source_id); found != by_node.end())
          records[found->second].held = true;
        else
          dropped.push_back(source_id);
      }
    }
    learnt = true;
    pass = true;
  }

  // A node the engine added, or that joined the entity group.
  void consider(godot::Node& node, const SceneScope& scope) {
    const godot::ObjectID id = node.get_instance_id();
    if (by_node.contains(id)) {
      mark_dirty(by_node.at(id));
      return;
    }
    const char* kind = entity_default_kind(node, names);
    if (!kind || !scope.holds(node)) return;
    insert_in_order(add_entity(static_cast<godot::Node3D&>(node), kind), node);
  }

  // A record's place in the order: in tree order among the others.
  void insert_in_order(uint32_t slot, const godot::Node& node) {
    insert_in_tree_order(order, slot, node);
    pass = true;
  }

  // Takes the records removed since out of the order; their slots serve again.
  void compact() {
    if (freed.empty()) return;
    order.erase(std::remove_if(order.begin(), order.end(), [&](uint32_t slot) { return !records[slot].alive; }),
                order.end());
    free_slots.insert(free_slots.end(), freed.begin(), freed.end());
    freed.clear();
  }

  // The notices of the frame, settled by what their nodes are now: an
  // entity removed and added again (moved to another parent) keeps its record
  // and so its id, one that went or left the scope loses it.
  void take_notices(const SceneScope& scope) {
    added.clear();
    for (const Notice& notice : got) {
      switch (notice.kind) {
        case Notice::added:
        case Notice::removed: added.insert(notice.id); break;
        case Notice::renamed:
          if (auto found = by_node.find(notice.id); found != by_node.end()) mark_dirty(found->second);
          break;
        case Notice::changed: resource_changed(notice.id); break;
      }
    }
    std::vector<uint32_t> moved;
    for (godot::ObjectID id : added) {
      auto* node = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(id));
      const bool here = node && node->is_inside_tree();
      if (here && node->is_in_group(names.entity_group))
        group_add(id);
      else
        group_remove(id);
      // A shape child changes the box of the entity it left and of the one it joined.
      if (auto found = child_of.find(id); found != child_of.end()) {
        mark_dirty(found->second);
        child_of.erase(found);
      }
      if (here && godot::Object_cast<godot::CollisionShape3D>(node))
        if (godot::Node* parent = node->get_parent())
          if (auto found = by_node.find(parent->get_instance_id()); found != by_node.end()) mark_dirty(found->second);
      const auto found = by_node.find(id);
      if (found == by_node.end()) continue;
      if (here && scope.holds(*node) && entity_default_kind(*node, names)) {
        moved.push_back(found->second);
        mark_dirty(found->second);
      } else {
        remove_record(found->second);
      }
    }
    compact();
    if (!moved.empty()) {
      // Moved in the tree: out of the order, and in again where they are now.
      std::unordered_set<uint32_t> out(moved.begin(), moved.end());
      order.erase(std::remove_if(order.begin(), order.end(), [&](uint32_t slot) { return out.contains(slot); }),
                  order.end());
      for (uint32_t slot : moved) {
        godot::Node3D* node = records[slot].node.get();
        if (!node) {
          remove_record(slot);
          continue;
        }
        set_moving(slot, moved_by_engine(*node));
        insert_in_order(slot, *node);
      }
      compact();
    }
    for (godot::ObjectID id : added) {
      if (by_node.contains(id)) continue;
      auto* node = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(id));
      if (node && node->is_inside_tree()) consider(*node, scope);
    }
  }

  // Nodes join and leave the entity group without notice: the tree's count of
  // its members tells that one joined or left, and a turn of the members
  // finds those that left.
  void follow_group(const godot::Node& start_node, const SceneScope& scope) {
    group_turns.next(group.size(), ENTITY_TURN, [&](std::size_t at) {
      const godot::ObjectID id = group[at];
      auto* node = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(id));
      if (node && node->is_inside_tree() && node->is_in_group(names.entity_group)) return;
      left_group(id);
    });
    godot::SceneTree* tree = start_node.get_tree();
    if (!tree || std::size_t(tree->get_node_count_in_group(names.entity_group)) == group.size()) return;
    const godot::Array members = tree->get_nodes_in_group(names.entity_group);
    std::unordered_set<godot::ObjectID> now;
    for (int64_t i = 0; i < members.size(); ++i) {
      auto* node = godot::Object_cast<godot::Node>(static_cast<godot::Object*>(members[i]));
      if (!node) continue;
      const godot::ObjectID id = node->get_instance_id();
      now.insert(id);
      if (group_at.contains(id)) continue;
      group_add(id);
      consider(*node, scope);
    }
    for (std::size_t at = group.size(); at-- > 0;)
      if (!now.contains(group[at])) left_group(group[at]);
  }

  void left_group(godot::ObjectID id) {
    group_remove(id);
    const auto found = by_node.find(id);
    if (found != by_node.end() && records[found->second].by_group) remove_record(found->second);
  }

  // Reads what can have changed among the entities the store may take: the
  // dirty ones in full, the moving ones' places, and a turn of all in full.
  void read_changes() {
    for (uint32_t slot : dirty) {
      EntityRecord& record = records[slot];
      if (!record.alive || !record.dirty) continue;
      record.dirty = false;
      if (!record.read) continue;  // read when it comes among them
      if (godot::Node3D* node = live_node(slot)) read_full(slot, *node);
    }
    dirty.clear();
    for (std::size_t i = 0; i < moving.size(); ++i) {
      const uint32_t slot = moving[i];
      if (!records[slot].read) continue;
      if (godot::Node3D* node = live_node(slot)) read_place(slot, *node);
    }
    turns.next(std::min(within, order.size()), ENTITY_TURN, [&](std::size_t at) {
      const uint32_t slot = order[at];
      if (!records[slot].alive || !records[slot].read) return;
      if (godot::Node3D* node = live_node(slot)) read_full(slot, *node);
    });
  }

  // Which entities the store takes: the first MAX_ENTITIES_PER_LIST in tree
  // order whose place is finite. Those not read yet are read; those past them
  // are not.
  void accept() {
    compact();
    reported.clear();
    std::size_t count = 0;
    within = order.size();
    for (std::size_t at = 0; at < order.size(); ++at) {
      const uint32_t slot = order[at];
      EntityRecord& record = records[slot];
      if (count >= ke::MAX_ENTITIES_PER_LIST) {
        if (within == order.size()) within = at;
        record.read = false;
        record.changed = false;
        if (record.held) {
          record.held = false;
          dropped.push_back(record.node.id());
        }
        continue;
      }
      if (!record.read) {
        godot::Node3D* node = live_node(slot);
        if (!node) continue;
        read_full(slot, *node);
      }
      if (!finite(record.report.position)) {
        if (record.held) {
          record.held = false;
          dropped.push_back(record.node.id());
        }
        continue;
      }
      ++count;
      if (!record.held || record.changed) reported.push_back(record.report);
      record.held = true;
      record.changed = false;
    }
    accepted = count;
    pass = false;
    touched.clear();
    compact();
  }

  // Without a pass: the held entities whose report changed.
  void report_changes() {
    reported.clear();
    for (uint32_t slot : touched) {
      EntityRecord& record = records[slot];
      if (!record.alive || !record.changed || !record.held) continue;
      reported.push_back(record.report);
      record.changed = false;
    }
    touched.clear();
  }
};

SceneEntityFeed::SceneEntityFeed() : entities_(std::make_unique<Entities>()) {}
SceneEntityFeed::~SceneEntityFeed() = default;

void SceneEntityFeed::stop() { entities_->forget(); }

ke::ApplyResult SceneEntityFeed::run(const godot::Node* start, const godot::Node* skip, ke::EntityStore& store) {
  Entities& e = *entities_;
  const std::string source(SCENE_SOURCE);
  if (!start) {
    e.forget();
    return store.apply_list(source, {});
  }
  const godot::ObjectID start_id = start->get_instance_id();
  const godot::ObjectID skip_id = skip ? skip->get_instance_id() : 0;
  const auto held = store.sources().find(SCENE_SOURCE);
  const std::uint64_t lists = held == store.sources().end() ? 0 : held->second.lists;
  // Learnt again when it follows nothing or another scene, the tree gives no
  // notices or lost some, or another hand changed the source.
  e.got.clear();
  const bool whole = !e.learnt || start_id != e.start || skip_id != e.skip || !e.notices.following() ||
                     !tree_gives_notice(*start) || !e.notices.take(e.got) || lists != e.lists;
  if (whole) {
    e.forget();
    e.start = start_id;
    e.skip = skip_id;
    if (tree_gives_notice(*start)) e.notices.follow(*start, skip_id);
    e.learn(*start, skip, store);
  } else {
    const SceneScope scope = entity_scope(start, skip, e.names);
    e.take_notices(scope);
    e.follow_group(*start, scope);
    e.read_changes();
  }
  if (e.pass)
    e.accept();
  else
    e.report_changes();
  const std::uint64_t refused = e.by_node.size() - e.accepted;
  ke::ApplyResult result = store.apply_changes(source, e.reported, e.dropped, refused);
  e.dropped.clear();
  e.reported.clear();
  e.lists = store.sources().find(SCENE_SOURCE)->second.lists;
  // Outside a tree, or in one that blocks its signals, nothing gives notice:
  // the next frame learns again.
  if (!e.notices.following()) e.learnt = false;
  return result;
}

}  // namespace korvex_godot
