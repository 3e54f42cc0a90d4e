// The one home of how the extension follows the host scene instead of
// walking it every frame; the collision hub's export (collider_export.cpp)
// and the entity registry's scene source (entity_feed.cpp) both build on it.
//
//  - SceneNotices: what the engine tells of a tree (nodes added, removed and
//    renamed, through the tree's own signals) and of resources (their
//    "changed" signal), gathered as it comes, on whatever thread, and handed
//    over once a frame. A frame that does not come (a paused tree, the owner
//    out of the tree) loses nothing but the notices past MAX_NOTICES, or all
//    of them once the owner left: then the taker is told, and learns its
//    scene again.
//  - SceneScope: which nodes belong to a tracker's scene (below its start,
//    reached through external children, without its owner's subtree and the
//    subtrees its rule passes over), tested node by node or walked in order
//    (from the start, or on from one of them).
//  - comes_before: the tree's depth-first pre-order, as the engine compares
//    it; TreePlaces: the same, asked of the engine once a node in a frame.
//  - moved_by_engine: whether a node follows a body the engine moves.
//  - SceneRecords: a tracker's records of its nodes by slot, the nodes the
//    engine moves and those to read in full, the resources they use, and
//    their tree order; each tracker's own record starts with a NodeRecord.
//  - TurnRing: the bounded look, in turns, at what the engine gives no notice
//    of (a static body or a shape moved or switched by a script), which
//    reaches every member within its stated turn whatever joins and leaves.
//  - GroupMembers: the members of a group, whose joining and leaving the
//    engine gives no notice of.
//
//   SceneNotices notices;
//   notices.follow(*hub);                  // once, entering the tree; learn the scene by SceneScope::walk
//   std::vector<Notice> got;
//   if (!notices.take(got)) ...            // each frame; false: notices were lost, learn again
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "godot/binding.hpp"
#include "godot/math.hpp"
#include "godot/node.hpp"

namespace korvex_godot {

// One notice from the engine.
struct Notice {
  enum Kind : std::uint8_t { added, removed, renamed, changed };
  Kind kind;
  godot::ObjectID id;  // the node; for `changed`, the resource
};

// Notices kept between two frames; past them notices are dropped and the
// taker learns its scene again.
inline constexpr std::size_t MAX_NOTICES = std::size_t{1} << 18;

class SceneNotices {
 public:
  SceneNotices();
  ~SceneNotices();
  SceneNotices(const SceneNotices&) = delete;
  SceneNotices& operator=(const SceneNotices&) = delete;

  // Follows the tree `node` is in from now on (after stopping to follow any
  // other); false, following nothing, when the node is outside a tree. Once
  // `owner` (the node the tracker serves) leaves the tree, notices are no
  // longer kept: the next take() says they were lost.
  bool follow(const godot::Node& node, godot::ObjectID owner = 0);
  // Stops following: disconnects from the tree and every watched resource,
  // and drops the notices not yet taken.
  void stop();
  bool following() const { return tree_ != 0; }

  // Watches a resource's "changed" signal, counted: a resource watched twice
  // is unwatched twice before its signal is let go.
  void watch(const godot::Object& resource);
  void unwatch(godot::ObjectID resource);

  // The notices since the last call, in the order the engine gave them,
  // appended to `out`; false when some were lost (more than MAX_NOTICES).
  bool take(std::vector<Notice>& out);

  struct Inbox;

 private:
  struct Watch {
    godot::Callable callable;
    std::size_t count = 0;
  };
  std::shared_ptr<Inbox> inbox_;
  godot::StringName changed_;  // the resources' signal
  godot::ObjectID tree_ = 0;
  std::vector<godot::Callable> tree_callables_;  // node_added, node_removed, node_renamed
  std::unordered_map<godot::ObjectID, Watch> watched_;
};

// The nodes of one tracker's scene: those below `start`, reached through
// external children (a node added as internal hides its subtree), without
// `owner` and its subtree, and without the nodes `passed_over` names (never
// `start` itself) and their subtrees.
struct SceneScope {
  const godot::Node* start = nullptr;
  const godot::Node* owner = nullptr;
  std::function<bool(const godot::Node&)> passed_over;

  // Whether `node` is one of them.
  bool holds(const godot::Node& node) const;
  // The same but for the rule of external children, which costs the engine
  // an ordering of the children of each parent whose children changed.
  bool holds_below(const godot::Node& node) const;
  // Visits them in depth-first pre-order, each with its parent.
  void walk(const std::function<void(godot::Node& node, godot::Node& parent)>& visit) const;
  // Visits those that come after `from` (one of them, or `start`) in that
  // order, until `visit` answers false.
  void walk_after(const godot::Node& from, const std::function<bool(godot::Node& node)>& visit) const;
};

// A node a tracker holds from frame to frame: its id, and the engine object
// and wrapper it had when learnt, so that a frame reaches it with one look-up
// of the id (an object freed since gives nothing; the engine never gives an
// id twice) rather than the object database's look-up of the wrapper.
template <class T>
class HeldNode {
 public:
  HeldNode() = default;
  explicit HeldNode(T& node) : id_(node.get_instance_id()), owner_(node._owner), node_(&node) {}
  godot::ObjectID id() const { return id_; }
  // The engine object it was learnt with.
  GDExtensionObjectPtr owner() const { return owner_; }
  // The node, or none when it was freed.
  T* get() const {
    return id_ != 0 && godot::detail::gde().object_get_instance_from_id(id_) == owner_ ? node_ : nullptr;
  }

 private:
  godot::ObjectID id_ = 0;
  GDExtensionObjectPtr owner_ = nullptr;
  T* node_ = nullptr;
};

// Whether the tree `node` is in gives its notices: false when it blocks its
// signals (then a tracker walks its scene every frame).
bool tree_gives_notice(const godot::Node& node);

// Whether `a` comes before `b` in their tree's depth-first pre-order (both
// inside one tree).
bool comes_before(const godot::Node& a, const godot::Node& b);

// The same order, learnt of the engine once a node and then compared in
// memory until forget() (the tree may have changed since): each node's
// parent, and the index among its siblings only of those two nodes compared
// meet at (the engine orders the children of a parent whose children changed
// before it tells one's index).
class TreePlaces {
 public:
  // Whether `a` comes before `b` (both inside one tree).
  bool before(const godot::Node& a, const godot::Node& b);
  // Costs what the places learnt since cost: a map's clear() sweeps every
  // bucket it ever grew to, and a frame that learnt a few places after one
  // that learnt a crowd lets the crowd's buckets go instead.
  void forget() {
    if (known_.bucket_count() > 4 * known_.size() + 64)
      known_ = {};
    else
      known_.clear();
  }

 private:
  struct Known {
    const godot::Node* parent = nullptr;
    std::uint32_t depth = 0;
    std::int32_t index = -1;  // among all its siblings; -1 until asked
  };
  Known& learn(const godot::Node& node);
  std::unordered_map<const godot::Node*, Known> known_;
  std::vector<const godot::Node*> above_;  // learn()'s ancestors not known yet
};

// Whether the engine moves the node: it or one of its ancestors is a rigid,
// character or animatable body or a physical bone.
bool moved_by_engine(const godot::Node& node);

// The slot of no record.
inline constexpr std::uint32_t NO_SLOT = UINT32_MAX;

// Members looked at in turns: each call looks at the next `per_turn` of
// them, going round a ring whose order no join or leave disturbs. A member
// joins just behind the cursor (it is looked at last in the round under way),
// and one that leaves takes nothing from the others' places, so each member
// is looked at within ceil(M / per_turn) calls of the M members there are,
// whatever joins and leaves meanwhile. Members are small numbers (slots);
// joining and leaving cost one step, a call per_turn steps.
class TurnRing {
 public:
  bool holds(std::uint32_t member) const { return member < next_.size() && next_[member] != NO_SLOT; }
  std::size_t size() const { return size_; }

  void join(std::uint32_t member) {
    if (holds(member)) return;
    if (member >= next_.size()) {
      next_.resize(std::size_t(member) + 1, NO_SLOT);
      prev_.resize(std::size_t(member) + 1, NO_SLOT);
    }
    if (cursor_ == NO_SLOT) {
      next_[member] = prev_[member] = cursor_ = member;
    } else {
      const std::uint32_t before = prev_[cursor_];
      next_[before] = member;
      prev_[member] = before;
      next_[member] = cursor_;
      prev_[cursor_] = member;
    }
    ++size_;
  }
  void leave(std::uint32_t member) {
    if (!holds(member)) return;
    if (--size_ == 0) {
      cursor_ = NO_SLOT;
    } else {
      if (cursor_ == member) cursor_ = next_[member];
      next_[prev_[member]] = next_[member];
      prev_[next_[member]] = prev_[member];
    }
    next_[member] = prev_[member] = NO_SLOT;
  }
  // Looks at the next min(per_turn, size()) members; `look` may make any
  // member join or leave, the one it is given too.
  template <class Look>
  void next(std::size_t per_turn, Look&& look) {
    for (std::size_t i = 0, n = std::min(per_turn, size_); i < n && cursor_ != NO_SLOT; ++i) {
      const std::uint32_t member = cursor_;
      cursor_ = next_[member];
      look(member);
    }
  }
  void clear() {
    next_.clear();
    prev_.clear();
    cursor_ = NO_SLOT;
    size_ = 0;
  }

 private:
  std::vector<std::uint32_t> next_, prev_;  // NO_SLOT: no member
  std::uint32_t cursor_ = NO_SLOT;          // the member looked at next
  std::size_t size_ = 0;
};

// What a tracker keeps of every node it follows, at the start of its own
// record: the node, whether the slot holds one, whether the node is to be
// read in full this frame, and its place among the nodes the engine moves.
template <class T>
struct NodeRecord {
  using NodeType = T;
  HeldNode<T> node;
  bool alive = false;
  bool dirty = false;
  std::uint32_t moving_at = NO_SLOT;
};

// A tracker's records, by slot (a slot freed serves a later record), found
// by their nodes' ids; the slots of the nodes the engine moves and of those
// to read in full this frame listed apart; the ring of those looked at in
// turns; and the resources the records use (shapes), each watched through
// the tracker's notices while one uses it.
template <class Record>
struct SceneRecords {
  SceneNotices notices;
  std::vector<Record> records;
  std::vector<std::uint32_t> free_slots;
  std::unordered_map<godot::ObjectID, std::uint32_t> by_node;
  std::vector<std::uint32_t> moving;
  std::vector<std::uint32_t> dirty;
  TurnRing turn;
  std::unordered_map<godot::ObjectID, std::unordered_set<std::uint32_t>> users;  // resource -> slots

  // A fresh record of the node, in a free slot or a new one, among the moving
  // ones when the engine moves the node, and in the turn unless told.
  std::uint32_t add_record(typename Record::NodeType& node, bool in_turn = true) {
    std::uint32_t slot;
    if (!free_slots.empty()) {
      slot = free_slots.back();
      free_slots.pop_back();
      records[slot] = Record{};
    } else {
      slot = std::uint32_t(records.size());
      records.emplace_back();
    }
    Record& record = records[slot];
    record.node = HeldNode<typename Record::NodeType>(node);
    record.alive = true;
    by_node.emplace(record.node.id(), slot);
    set_moving(slot, moved_by_engine(node));
    if (in_turn) turn.join(slot);
    return slot;
  }
  // Clears a record that uses no resource any more; the caller frees its
  // slot (into free_slots) once nothing lists it.
  void clear_record(std::uint32_t slot) {
    set_moving(slot, false);
    turn.leave(slot);
    by_node.erase(records[slot].node.id());
    records[slot] = Record{};
  }
  void set_moving(std::uint32_t slot, bool on) {
    Record& record = records[slot];
    if (on == (record.moving_at != NO_SLOT)) return;
    if (on) {
      record.moving_at = std::uint32_t(moving.size());
      moving.push_back(slot);
      return;
    }
    const std::uint32_t last = moving.back();
    moving[record.moving_at] = last;
    records[last].moving_at = record.moving_at;
    moving.pop_back();
    record.moving_at = NO_SLOT;
  }
  void mark_dirty(std::uint32_t slot) {
    Record& record = records[slot];
    if (!record.alive || record.dirty) return;
    record.dirty = true;
    dirty.push_back(slot);
  }

  // The record at `slot` starts or stops using a resource.
  void use(std::uint32_t slot, const godot::Object& resource) {
    notices.watch(resource);
    users[resource.get_instance_id()].insert(slot);
  }
  void stop_using(std::uint32_t slot, godot::ObjectID resource) {
    notices.unwatch(resource);
    if (auto found = users.find(resource); found != users.end()) {
      found->second.erase(slot);
      if (found->second.empty()) users.erase(found);
    }
  }
  // The engine said the resource changed: its users are read in full.
  void resource_changed(godot::ObjectID resource) {
    if (auto found = users.find(resource); found != users.end())
      for (std::uint32_t slot : found->second) mark_dirty(slot);
  }

  // Where `node` goes among `slots` (kept in the tree's order of their
  // nodes), searched from `from` on: after every one whose node comes before
  // it, is gone or is out of the tree.
  std::size_t tree_order_place(const std::vector<std::uint32_t>& slots, const godot::Node& node,
                               std::size_t from = 0) const {
    std::size_t lo = from, hi = slots.size();
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      const godot::Node* other = records[slots[mid]].node.get();
      if (!other || !other->is_inside_tree() || comes_before(*other, node))
        lo = mid + 1;
      else
        hi = mid;
    }
    return lo;
  }

  // Forgets every record (the notices let go of every watched resource).
  void forget_records() {
    notices.stop();
    records.clear();
    free_slots.clear();
    by_node.clear();
    moving.clear();
    dirty.clear();
    turn.clear();
    users.clear();
  }
};

// Whether two transforms are the same to the bit: a node whose global
// transform is unchanged did not move.
inline bool same_transform(const godot::Transform3D& a, const godot::Transform3D& b) {
  return std::memcmp(&a, &b, sizeof(godot::Transform3D)) == 0;
}

// The members of one group anywhere in the tree, as last seen. The engine
// gives no notice of a node joining or leaving a group: the tree's count of
// its members tells that one joined or left (then its list is compared with
// these), and a turn of these finds those that left in a frame another
// joined, within ceil(M / per_turn) frames of the M members.
class GroupMembers {
 public:
  explicit GroupMembers(const char* group) : group_(group) {}
  const godot::StringName& group() const { return group_; }
  std::size_t size() const { return by_id_.size(); }
  bool holds(godot::ObjectID id) const { return by_id_.contains(id); }

  // The group's members now, and no others.
  void learn(godot::SceneTree& tree);
  // A node the engine added to the tree or removed from it: a member while
  // it is in the tree and in the group.
  void noticed(godot::ObjectID id, const godot::Node* node);
  // Those that joined since (`joined`, with the node) and those found to
  // have left (`left`, with the node, or none when it was freed); the
  // callbacks may not change these members.
  void follow(godot::SceneTree& tree, std::size_t per_turn, const std::function<void(godot::Node& node)>& joined,
              const std::function<void(godot::ObjectID id, godot::Node* node)>& left);
  void clear();

 private:
  void add(godot::ObjectID id);
  void remove(godot::ObjectID id);
  bool member_now(godot::ObjectID id, godot::Node** node) const;

  godot::StringName group_;
  std::vector<godot::ObjectID> ids_;  // by index; 0: free
  std::vector<std::uint32_t> free_;
  std::unordered_map<godot::ObjectID, std::uint32_t> by_id_;
  TurnRing turn_;
  std::vector<godot::ObjectID> left_;  // kept from frame to frame
};

}  // namespace korvex_godot
