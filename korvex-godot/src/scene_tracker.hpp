// The one home of how the extension follows the host scene instead of
// walking it every frame; the collision hub's export (collider_export.cpp)
// and the entity registry's scene source (scene_entities.cpp) both build on it.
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
//    subtrees its rule passes over), tested node by node or walked in order.
//  - comes_before: the tree's depth-first pre-order, as the engine compares it.
//  - moved_by_engine: whether a node follows a body the engine moves.
//  - Turns: the bounded look, in turns, at what the engine gives no notice of
//    (a static body or a shape moved or switched by a script).
//
//   SceneNotices notices;
//   notices.follow(*hub);                  // once, entering the tree; learn the scene by walk_scope
//   std::vector<Notice> got;
//   if (!notices.take(got)) ...            // each frame; false: notices were lost, learn again
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "godot/binding.hpp"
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
  // Visits them in depth-first pre-order, each with its parent.
  void walk(const std::function<void(godot::Node& node, godot::Node& parent)>& visit) const;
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

// Whether the engine moves the node: it or one of its ancestors is a rigid,
// character or animatable body or a physical bone.
bool moved_by_engine(const godot::Node& node);

// Slots looked at in turns: each call the next `per_turn` of `count` slots
// (wrapping round), so that each is looked at once every
// ceil(count / per_turn) calls.
class Turns {
 public:
  template <class Look>
  void next(std::size_t count, std::size_t per_turn, Look&& look) {
    if (count == 0) return;
    if (at_ >= count) at_ = 0;
    const std::size_t n = per_turn < count ? per_turn : count;
    for (std::size_t i = 0; i < n; ++i) {
      look(at_);
      if (++at_ == count) at_ = 0;
    }
  }
  void restart() { at_ = 0; }

 private:
  std::size_t at_ = 0;
};

}  // namespace korvex_godot
