// The registry's scene source. It keeps a record of each entity node of the
// scope: its default kind, whether the engine moves it, what it was read
// from (global transform, box from its shape children, metadata), the report
// it makes and whether the store holds it; the first entity nodes in tree
// order, in a sorted tree of their slots, with the first of them not read (the
// entities before it are read and in the turn, the first MAX_ENTITIES_PER_LIST
// with a finite place among them taken), and the others, which come after
// them all, in no order (a new entity past the last in order costs one look
// at its place; when the order runs out, a walk of the scene from its last
// entity brings in the next); the nodes' places in the tree, learnt once a
// frame, so that ordering costs no engine call past the first look at a
// node; the shape children and shapes whose
// change makes an entity's box change; and the members of the entity group
// and of the collision hubs' group anywhere in the tree, whose joining and
// leaving the engine gives no notice of. A frame reads the entities the
// engine named or moves and a turn of the others, and hands the store the
// reports that changed, the entities that went and how many nodes the list
// refused.
#include "entity_feed.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>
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

// Fresh entities past this many in a frame are put in tree order by a look
// along the entities read rather than by sorting them.
constexpr std::size_t SORTED_FRESH = 32;

// The entities kept in tree order past those read: up to twice this many;
// when they run out, a walk of the scene brings this many more.
constexpr std::size_t SORTED_BEYOND = 256;

struct EntityRecord : NodeRecord<godot::Node3D> {
  const char* kind = nullptr;  // without metadata
  bool by_group = false;       // an entity only as a member of the entity group
  bool beyond = false;         // past it, in no order of its own
  bool unchecked = false;      // beyond, not yet known to be an external child at each level
  bool read = false;           // among the entities read, and in the turn
  bool taken = false;          // read with a finite place among the first the store accepts
  bool held = false;           // the store holds it
  bool changed = false;        // its report changed since the store got it
  bool noted = false;          // to settle with the store this frame
  godot::Transform3D transform;
  std::optional<EntityBox> box;
  std::vector<godot::ObjectID> children;  // its collision shape children, as last read
  std::vector<godot::ObjectID> shapes;    // their shapes, watched
  // The node's name when last read, and its text, made again only when the
  // name changed.
  godot::StringName name;
  std::string name_text;
  ke::EntityReport report;
  // Its node as found in the frame `place_frame`, when it is in the tree.
  std::uint64_t place_frame = 0;
  const godot::Node3D* place = nullptr;
};

}  // namespace

struct SceneEntityFeed::Entities : SceneRecords<EntityRecord> {
  // The tree order of two records' nodes (both in the tree while placed),
  // from their places learnt in this frame.
  struct ByTree {
    Entities* entities;
    bool operator()(uint32_t a, uint32_t b) const {
      const godot::Node3D* x = entities->in_tree(a);
      const godot::Node3D* y = entities->in_tree(b);
      if (!x || !y) return a < b;
      return entities->tree_places.before(*x, *y);
    }
  };
  using Order = std::multiset<uint32_t, ByTree>;

  SceneNames names;
  godot::ObjectID start = 0;
  godot::ObjectID skip = 0;
  bool learnt = false;
  std::uint64_t lists = 0;  // the source's lists after this feed's last one

  // The first entities in tree order, each placed; those past them (beyond)
  // come after every one of them. Those read are the order's first.
  Order order{ByTree{this}};
  std::vector<Order::iterator> places;   // by slot; the order's end when not placed
  Order::iterator unread = order.end();  // the first entity not read
  std::size_t beyond = 0;                // the entities past the order
  std::size_t taken = 0;
  // The nodes' places in the tree, learnt again each frame.
  TreePlaces tree_places;
  std::uint64_t frame = 1;
  std::vector<uint32_t> noted;  // to settle with the store this frame
  std::unordered_map<godot::ObjectID, uint32_t> child_of;
  GroupMembers entity_group{SCENE_ENTITY_GROUP};
  GroupMembers hubs{COLLISION_HUB_SCAN_GROUP};

  // Kept from frame to frame so that a steady scene allocates nothing.
  std::vector<Notice> got;
  std::unordered_set<godot::ObjectID> added;
  std::vector<uint32_t> moved;
  std::vector<uint32_t> fresh;
  std::vector<godot::Node*> below;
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
    order.clear();
    places.clear();
    unread = order.end();
    beyond = 0;
    taken = 0;
    tree_places.forget();
    noted.clear();
    child_of.clear();
    entity_group.clear();
    hubs.clear();
    reported.clear();
    dropped.clear();
  }

  void note(uint32_t slot) {
    EntityRecord& record = records[slot];
    if (record.noted) return;
    record.noted = true;
    noted.push_back(slot);
  }

  // A record's node when it is in the tree, looked up once a frame.
  const godot::Node3D* in_tree(uint32_t slot) {
    EntityRecord& record = records[slot];
    if (record.place_frame != frame) {
      const godot::Node3D* node = record.node.get();
      record.place = node && node->is_inside_tree() ? node : nullptr;
      record.place_frame = frame;
    }
    return record.place;
  }

  // ---- Records ----

  uint32_t add_entity(godot::Node3D& node, const char* kind) {
    const uint32_t slot = add_record(node, false);
    EntityRecord& record = records[slot];
    record.kind = kind;
    record.by_group = std::strcmp(kind, "entity") == 0;
    if (places.size() <= slot) places.resize(slot + 1, order.end());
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

  // Whether the record is taken: read, with a finite place.
  void count(uint32_t slot) {
    EntityRecord& record = records[slot];
    const bool now = record.read && finite(record.report.position);
    if (now == record.taken) return;
    record.taken = now;
    if (now)
      ++taken;
    else
      --taken;
    note(slot);
  }

  // Out of the entities read (and the turn), and so not taken.
  void forget_read(uint32_t slot) {
    EntityRecord& record = records[slot];
    if (!record.read) return;
    record.read = false;
    turn.leave(slot);
    count(slot);
  }

  // The record of a node the scope holds but for the rule of external
  // children joins the tree order where its node is now, or, when it comes
  // after the order's last and others are beyond it, those beyond (which
  // leaves that rule to be asked when it comes into the order: most of a
  // crowd are beyond, and the rule costs the engine an ordering of each
  // parent's children that changed); it is read at once when an entity read
  // comes after it. One that the rule leaves out goes.
  void place(uint32_t slot, const godot::Node3D& node, const SceneScope& scope) {
    const bool after_last = !order.empty() && !order.key_comp()(slot, *std::prev(order.end()));
    if (beyond > 0 && (order.empty() || after_last)) {
      records[slot].beyond = true;
      records[slot].unchecked = true;
      ++beyond;
      return;
    }
    if (!scope.holds(node)) {
      remove_record(slot);
      return;
    }
    const Order::iterator at = after_last ? order.emplace_hint(order.end(), slot) : order.insert(slot);
    places[slot] = at;
    bool before_unread = unread == order.end();
    if (!before_unread) {
      if (std::next(at) == unread)
        unread = at;  // right after the last read: the first not read
      else
        before_unread = order.key_comp()(slot, *unread);
    }
    if (before_unread) read_full(slot, node);
  }

  // The record leaves the tree order (and the entities read) or those beyond.
  void unplace(uint32_t slot) {
    EntityRecord& record = records[slot];
    if (record.beyond) {
      record.beyond = false;
      record.unchecked = false;
      --beyond;
    }
    const Order::iterator at = places[slot];
    if (at == order.end()) return;
    if (unread == at) ++unread;
    order.erase(at);
    places[slot] = order.end();
    forget_read(slot);
  }

  void remove_record(uint32_t slot) {
    EntityRecord& record = records[slot];
    if (!record.alive) return;
    unplace(slot);
    set_children(slot, {}, {});
    if (record.held) dropped.push_back(record.node.id());
    clear_record(slot);
    free_slots.push_back(slot);
  }

  // ---- Reading ----

  // After a read: the report changed since the store got it, and whether it
  // is taken.
  void settle_read(uint32_t slot) {
    EntityRecord& record = records[slot];
    if (!(record.report == before)) {
      record.changed = true;
      note(slot);
    }
    count(slot);
  }

  // In full: its place, its shape children and its metadata; it joins the
  // entities read.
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
    record.transform = node.get_global_transform();
    record.box = box;
    place_entity(record.transform, record.box, record.report);
    if (const godot::StringName name = node.get_name(); !(name == record.name)) {
      record.name_text = godot::String(name).utf8();
      record.name = name;
    }
    describe_entity(node, record.kind, record.name_text, names, record.report);
    if (!record.read) {
      record.read = true;
      turn.join(slot);
    }
    settle_read(slot);
  }

  // Only its place, when its transform changed.
  void read_place(uint32_t slot, const godot::Node3D& node) {
    EntityRecord& record = records[slot];
    const godot::Transform3D t = node.get_global_transform();
    if (same_transform(t, record.transform)) return;
    before = record.report;
    record.transform = t;
    place_entity(t, record.box, record.report);
    settle_read(slot);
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
      const char* kind = entity_default_kind(node, names);
      if (!kind) return;
      const uint32_t slot = add_entity(static_cast<godot::Node3D&>(node), kind);
      // The walk goes in tree order: each joins at the end, the first of them
      // the order and the others those beyond it.
      if (order.size() < ke::MAX_ENTITIES_PER_LIST + SORTED_BEYOND) {
        places[slot] = order.emplace_hint(order.end(), slot);
      } else {
        records[slot].beyond = true;
        ++beyond;
      }
    });
    unread = order.begin();
    if (godot::SceneTree* tree = start_node.get_tree()) {
      entity_group.learn(*tree);
      hubs.learn(*tree);
    }
    // What the store already holds of the source stays under its ids.
    if (const auto source = store.sources().find(SCENE_SOURCE); source != store.sources().end()) {
      for (const auto& [source_id, id] : source->second.ids) {
        if (const auto found = by_node.find(source_id); found != by_node.end()) {
          records[found->second].held = true;
          note(found->second);
        } else {
          dropped.push_back(source_id);
        }
      }
    }
    learnt = true;
  }

  // A node the engine added, or that joined the entity group, or came out
  // from under a collision hub.
  void consider(godot::Node& node, const SceneScope& scope) {
    const godot::ObjectID id = node.get_instance_id();
    if (const auto found = by_node.find(id); found != by_node.end()) {
      mark_dirty(found->second);
      return;
    }
    const char* kind = entity_default_kind(node, names);
    if (!kind || !scope.holds_below(node)) return;
    auto& node3d = static_cast<godot::Node3D&>(node);
    place(add_entity(node3d, kind), node3d, scope);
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
    moved.clear();
    for (godot::ObjectID id : added) {
      auto* node = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(id));
      const bool here = node && node->is_inside_tree();
      entity_group.noticed(id, here ? node : nullptr);
      hubs.noticed(id, here ? node : nullptr);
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
      if (here && scope.holds_below(*node) && entity_default_kind(*node, names)) {
        // Moved in the tree: out of the order, and in again where it is now
        // once every other that moved or went is out.
        moved.push_back(found->second);
        unplace(found->second);
      } else {
        remove_record(found->second);
      }
    }
    for (uint32_t slot : moved) {
      if (!records[slot].alive) continue;
      godot::Node3D* node = records[slot].node.get();
      if (!node) {
        remove_record(slot);
        continue;
      }
      set_moving(slot, moved_by_engine(*node));
      place(slot, *node, scope);
    }
    for (godot::ObjectID id : added) {
      if (by_node.contains(id)) continue;
      auto* node = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(id));
      if (node && node->is_inside_tree()) consider(*node, scope);
    }
  }

  // Nodes join and leave the entity group and the collision hubs' group
  // without notice. A member that leaves the entity group is no entity any
  // more unless by its class; a node that joins the hubs' group takes the
  // entities below it out of the scene, and one that leaves it puts them back.
  void follow_groups(godot::SceneTree& tree, const godot::Node& start_node, const SceneScope& scope) {
    entity_group.follow(
        tree, ENTITY_TURN, [&](godot::Node& node) { consider(node, scope); },
        [&](godot::ObjectID id, godot::Node*) {
          const auto found = by_node.find(id);
          if (found != by_node.end() && records[found->second].by_group) remove_record(found->second);
        });
    hubs.follow(
        tree, ENTITY_TURN, [&](godot::Node& node) { pass_over(node, start_node); },
        [&](godot::ObjectID, godot::Node* node) {
          if (node && node->is_inside_tree()) take_in(*node, scope);
        });
  }

  // The entities below a node that joined the hubs' group leave the scene.
  void pass_over(godot::Node& node, const godot::Node& start_node) {
    if (&node == &start_node || !start_node.is_ancestor_of(&node)) return;
    below.assign(1, &node);
    while (!below.empty()) {
      godot::Node* at = below.back();
      below.pop_back();
      if (const auto found = by_node.find(at->get_instance_id()); found != by_node.end()) remove_record(found->second);
      const int32_t count = at->get_child_count(false);
      for (int32_t i = 0; i < count; ++i)
        if (godot::Node* child = at->get_child(i, false)) below.push_back(child);
    }
  }

  // Those below a node that left the hubs' group join it, as far as the scope
  // holds them.
  void take_in(godot::Node& node, const SceneScope& scope) {
    if (!scope.holds(node)) return;
    consider(node, scope);
    SceneScope from = scope;
    from.start = &node;
    from.walk([&](godot::Node& below_node, godot::Node&) { consider(below_node, scope); });
  }

  // Reads what can have changed among the entities read: the dirty ones in
  // full, the moving ones' places, and a turn of all in full.
  void read_changes() {
    for (uint32_t slot : dirty) {
      EntityRecord& record = records[slot];
      if (!record.alive || !record.dirty) continue;
      record.dirty = false;
      if (!record.read) continue;  // read when it comes among them
      if (godot::Node3D* node = live_node(slot)) read_full(slot, *node);
    }
    dirty.clear();
    for (std::size_t i = 0; i < moving.size();) {
      const uint32_t slot = moving[i];
      if (!records[slot].read) {
        ++i;
        continue;
      }
      godot::Node3D* node = live_node(slot);
      if (!node) continue;  // its place among the moving ones went to another
      read_place(slot, *node);
      ++i;
    }
    turn.next(ENTITY_TURN, [&](uint32_t slot) {
      if (!records[slot].alive || !records[slot].read) return;
      if (godot::Node3D* node = live_node(slot)) read_full(slot, *node);
    });
  }

  // The entities read become the fewest in tree order that hold as many
  // taken as the store accepts (or all): past it the last read are let go,
  // short of it the next are read, the order taking in more of those beyond
  // it when it runs out; past SORTED_BEYOND twice over, the last in order go
  // beyond it. False when the order turned out not to be the tree's (a node
  // moved among its siblings without notice): the scene is to be learnt
  // again.
  bool settle(const SceneScope& scope) {
    const std::size_t most = ke::MAX_ENTITIES_PER_LIST;
    while (taken > most && unread != order.begin()) {
      unread = std::prev(unread);
      forget_read(*unread);
    }
    if (taken == most) {
      while (unread != order.begin() && !records[*std::prev(unread)].taken) {
        unread = std::prev(unread);
        forget_read(*unread);
      }
    }
    while (taken < most) {
      if (unread == order.end()) {
        if (beyond == 0) break;
        if (!sort_beyond(scope)) return false;
        continue;
      }
      const uint32_t slot = *unread;
      godot::Node3D* node = live_node(slot);  // one gone leaves the order, the next is the first not read
      if (!node) continue;
      ++unread;
      read_full(slot, *node);
    }
    // The turn holds the entities read, and them only.
    while (order.size() - turn.size() > 2 * SORTED_BEYOND) {
      const Order::iterator last = std::prev(order.end());
      const uint32_t slot = *last;
      order.erase(last);
      places[slot] = order.end();
      records[slot].beyond = true;
      ++beyond;
    }
    return true;
  }

  // Those beyond the order that a walk of the scene from its last entity
  // meets first, up to SORTED_BEYOND, join it at its end in the order met
  // (the walk meets external children only). A walk to the scene's end
  // leaves none beyond but those the rule of external children leaves out,
  // which go; false when others are left (the order is not the tree's).
  bool sort_beyond(const SceneScope& scope) {
    const godot::Node* from = scope.start;
    while (!order.empty()) {
      const uint32_t last = *std::prev(order.end());
      if (const godot::Node3D* node = live_node(last)) {
        from = node;
        break;
      }
    }
    std::size_t joined = 0;
    bool whole = true;
    scope.walk_after(*from, [&](godot::Node& node) {
      const auto found = by_node.find(node.get_instance_id());
      if (found == by_node.end() || !records[found->second].beyond) return true;
      const uint32_t slot = found->second;
      records[slot].beyond = false;
      records[slot].unchecked = false;
      --beyond;
      const Order::iterator at = order.emplace_hint(order.end(), slot);
      places[slot] = at;
      if (unread == order.end()) unread = at;
      whole = ++joined < SORTED_BEYOND && beyond > 0;
      return whole;
    });
    if (whole && beyond > 0) {
      for (uint32_t slot = 0; slot < records.size(); ++slot) {
        if (!records[slot].alive || !records[slot].unchecked) continue;
        const godot::Node3D* node = records[slot].node.get();
        if (!node || !scope.holds(*node)) remove_record(slot);
      }
    }
    return beyond == 0 || joined > 0;
  }

  // What the store is handed: the reports of those taken that it lacks or
  // that changed, the fresh ones in tree order (their ids are given in the
  // order handed), and those it holds that are no longer taken.
  void hand_over() {
    reported.clear();
    fresh.clear();
    for (uint32_t slot : noted) {
      EntityRecord& record = records[slot];
      if (!record.noted) continue;
      record.noted = false;
      if (!record.alive) continue;
      if (!record.taken) {
        if (record.held) dropped.push_back(record.node.id());
        record.held = false;
        record.changed = false;
      } else if (!record.held) {
        fresh.push_back(slot);
      } else if (record.changed) {
        reported.push_back(record.report);
        record.changed = false;
      }
    }
    noted.clear();
    if (fresh.size() <= SORTED_FRESH) {
      std::sort(fresh.begin(), fresh.end(), order.key_comp());
    } else {
      fresh.clear();
      for (auto at = order.begin(); at != unread; ++at)
        if (records[*at].taken && !records[*at].held) fresh.push_back(*at);
    }
    for (uint32_t slot : fresh) {
      EntityRecord& record = records[slot];
      reported.push_back(record.report);
      record.held = true;
      record.changed = false;
    }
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
  // The places in the tree learnt in the last frame are of the tree as it was.
  ++e.frame;
  e.tree_places.forget();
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
    e.follow_groups(*start->get_tree(), *start, scope);
    e.read_changes();
  }
  if (!e.settle(entity_scope(start, skip, e.names))) {
    // Learnt again at once: the list is that of the scene as it is.
    e.forget();
    e.start = start_id;
    e.skip = skip_id;
    if (tree_gives_notice(*start)) e.notices.follow(*start, skip_id);
    e.learn(*start, skip, store);
    e.settle(entity_scope(start, skip, e.names));
  }
  e.hand_over();
  const std::uint64_t refused = e.by_node.size() - e.taken;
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
