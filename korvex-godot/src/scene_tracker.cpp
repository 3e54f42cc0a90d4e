// Following the host scene: the engine's notices gathered into an inbox that
// outlives whatever keeps a callable of ours (a handler running after its
// tracker went finds the inbox closed), the scope's rules and walk, the
// tree's order and the bodies the engine moves.
#include "scene_tracker.hpp"

#include <mutex>

#include "godot/scene3d.hpp"

namespace korvex_godot {

// Turns engine signals into notices, decides which nodes are in scope, and answers questions of
// tree order and group membership. Signal handlers push ids into a shared inbox under its mutex,
// and take() empties it. Overflow, or the owner's removal, marks the inbox as lost: its list is
// cleared and further notices are refused until take() reports the loss or stop() resets it. A
// scope tests a node by climbing to its start and visits nodes by descending. Resources must be
// watched after follow(), which first drops existing watches.
struct SceneNotices::Inbox {
  std::mutex mutex;
  std::vector<Notice> notices;
  godot::ObjectID owner = 0;
  bool lost = false;
  bool open = true;

  void push(Notice notice) {
    std::lock_guard lock(mutex);
    if (!open || lost) return;
    if (notices.size() >= MAX_NOTICES || (notice.kind == Notice::removed && notice.id == owner && owner != 0)) {
      lost = true;
      notices.clear();
      return;
    }
    notices.push_back(notice);
  }
};

namespace {

// The tree's signals and the notices they give.
struct TreeSignal {
  const char* name;
  Notice::Kind kind;
};
// stop() pairs these with tree_callables_ by index, so follow() must store the callables in this
// order.
constexpr TreeSignal TREE_SIGNALS[] = {
    {"node_added", Notice::added}, {"node_removed", Notice::removed}, {"node_renamed", Notice::renamed}};

godot::Callable node_callable(const std::shared_ptr<SceneNotices::Inbox>& inbox, Notice::Kind kind) {
  return godot::Callable::from_function([inbox, kind](const godot::Variant* const* args, int64_t count) {
    if (count < 1) return;
    // The notice carries the id because the node may be freed before the notice is taken. An
    // argument that holds no object gives 0 and is skipped.
    const godot::ObjectID id = godot::detail::gde().variant_get_object_instance_id(args[0]->_native_ptr());
    if (id != 0) inbox->push(Notice{kind, id});
  });
}

// The signal may come from any thread (a resource changed by a worker).
godot::Callable resource_callable(const std::shared_ptr<SceneNotices::Inbox>& inbox, godot::ObjectID resource) {
  // The handler reads no arguments, so the resource's id has to be captured here.
  return godot::Callable::from_function([inbox, resource](const godot::Variant* const*, int64_t) {
    inbox->push(Notice{Notice::changed, resource});
  });
}

}  // namespace

SceneNotices::SceneNotices() : inbox_(std::make_shared<Inbox>()), changed_("changed") {}

SceneNotices::~SceneNotices() {
  stop();
  // The guard is released at the end of this body, before the members are destroyed, so the mutex
  // is still there when it unlocks.
  std::lock_guard lock(inbox_->mutex);
  inbox_->open = false;
}

bool SceneNotices::follow(const godot::Node& node, godot::ObjectID owner) {
  stop();
  godot::SceneTree* tree = node.is_inside_tree() ? node.get_tree() : nullptr;
  if (!tree) return false;
  {
    // push() compares with the owner on whatever thread signals, so the owner is written under the
    // lock, and before the signals are connected.
    std::lock_guard lock(inbox_->mutex);
    inbox_->owner = owner;
  }
  tree_ = tree->get_instance_id();
  for (const TreeSignal& signal : TREE_SIGNALS) {
    tree_callables_.push_back(node_callable(inbox_, signal.kind));
    tree->connect(godot::StringName(signal.name), tree_callables_.back());
  }
  return true;
}

void SceneNotices::stop() {
  // The tree is looked up by id because it may be gone by now; then there is nothing to
  // disconnect.
  if (auto* tree = godot::Object_cast<godot::SceneTree>(godot::ObjectDB::get_instance(tree_))) {
    for (std::size_t i = 0; i < tree_callables_.size(); ++i) {
      const godot::StringName name(TREE_SIGNALS[i].name);
      if (tree->is_connected(name, tree_callables_[i])) tree->disconnect(name, tree_callables_[i]);
    }
  }
  tree_ = 0;
  tree_callables_.clear();
  for (auto& [id, watch] : watched_) {
    godot::Object* resource = godot::ObjectDB::get_instance(id);
    if (resource && resource->is_connected(changed_, watch.callable)) resource->disconnect(changed_, watch.callable);
  }
  watched_.clear();
  // Taken after the disconnects, so no engine call is made here while a handler waits for the
  // lock.
  std::lock_guard lock(inbox_->mutex);
  inbox_->notices.clear();
  inbox_->lost = false;
}

void SceneNotices::watch(const godot::Object& resource) {
  const godot::ObjectID id = resource.get_instance_id();
  Watch& watch = watched_[id];
  // Just the first use connects; later ones raise the count and leave the callable as it is.
  if (watch.count++ > 0) return;
  watch.callable = resource_callable(inbox_, id);
  const_cast<godot::Object&>(resource).connect(changed_, watch.callable);
}

void SceneNotices::unwatch(godot::ObjectID id) {
  const auto found = watched_.find(id);
  // The count drops inside this test: after two watches the first unwatch leaves 1 and returns,
  // the second reaches 0 and disconnects below. An id that is not watched is ignored.
  if (found == watched_.end() || --found->second.count > 0) return;
  godot::Object* resource = godot::ObjectDB::get_instance(id);
  if (resource && resource->is_connected(changed_, found->second.callable))
    resource->disconnect(changed_, found->second.callable);
  watched_.erase(found);
}

bool SceneNotices::take(std::vector<Notice>& out) {
  std::lock_guard lock(inbox_->mutex);
  out.insert(out.end(), inbox_->notices.begin(), inbox_->notices.end());
  inbox_->notices.clear();
  // Read and reset under the lock that guards the list, so flag and list belong together. After a
  // loss the list is empty, so false comes with nothing appended.
  return !std::exchange(inbox_->lost, false);
}

// ---- The scope ----

namespace {

// Whether the node is one of its parent's external children: a node added as
// internal sits before or after them all.
bool external(const godot::Node& node, const godot::Node& parent) {
  const int32_t all = parent.get_child_count(true);
  const int32_t outside = parent.get_child_count(false);
  if (all == outside) return true;
  // Without an external child there is no first one to ask for its index below.
  if (outside == 0) return false;
  // With one internal child in front, three external ones and one internal behind, `first` is 1
  // and indices 1 to 3 pass, while 0 and 4 fail.
  const int32_t first = parent.get_child(0, false)->get_index(true);
  const int32_t at = node.get_index(true);
  return at >= first && at < first + outside;
}

}  // namespace

namespace {

// Climbs from the node towards start and fails at the first step that is the owner, is passed over
// or, if asked, is an internal child. A node outside start's subtree runs out of parents and
// fails. For start itself the loop does not run, and the last line answers false.
bool scope_holds(const SceneScope& scope, const godot::Node& node, bool external_only) {
  if (!scope.start) return false;
  const godot::Node* at = &node;
  while (at != scope.start) {
    if (at == scope.owner || (scope.passed_over && scope.passed_over(*at))) return false;
    const godot::Node* parent = at->get_parent();
    if (!parent || (external_only && !external(*at, *parent))) return false;
    at = parent;
  }
  return &node != scope.start;
}

}  // namespace

bool SceneScope::holds(const godot::Node& node) const { return scope_holds(*this, node, true); }

bool SceneScope::holds_below(const godot::Node& node) const { return scope_holds(*this, node, false); }

namespace {

void walk_below(const SceneScope& scope, godot::Node& parent,
                const std::function<void(godot::Node&, godot::Node&)>& visit) {
  // Read once, so a child that `visit` appends to this parent is not reached; one it adds to the
  // visited child is, as that count is read after the visit.
  const int32_t count = parent.get_child_count(false);
  for (int32_t i = 0; i < count; ++i) {
    godot::Node* child = parent.get_child(i, false);
    if (!child || child == scope.owner || (scope.passed_over && scope.passed_over(*child))) continue;
    visit(*child, parent);
    if (child->get_child_count(false) > 0) walk_below(scope, *child, visit);
  }
}

}  // namespace

void SceneScope::walk(const std::function<void(godot::Node&, godot::Node&)>& visit) const {
  if (start) walk_below(*this, const_cast<godot::Node&>(*start), visit);
}

namespace {

// The nodes below `parent` from its external child `first` on; false once
// `visit` answered false.
bool walk_on(const SceneScope& scope, const godot::Node& parent, int32_t first,
             const std::function<bool(godot::Node&)>& visit) {
  const int32_t count = parent.get_child_count(false);
  for (int32_t i = std::max(first, 0); i < count; ++i) {
    godot::Node* child = parent.get_child(i, false);
    if (!child || child == scope.owner || (scope.passed_over && scope.passed_over(*child))) continue;
    if (!visit(*child)) return false;
    if (child->get_child_count(false) > 0 && !walk_on(scope, *child, 0, visit)) return false;
  }
  return true;
}

}  // namespace

// Goes through what lies below `from`, then the later siblings of `from`, then those of its
// parent, and so on up to start. With A (holding A1 and A2) and B below start, going on from A1
// visits A2 and then B. `from` itself is not visited.
void SceneScope::walk_after(const godot::Node& from, const std::function<bool(godot::Node&)>& visit) const {
  if (!start || !walk_on(*this, from, 0, visit)) return;
  for (const godot::Node* at = &from; at != start;) {
    const godot::Node* parent = at->get_parent();
    if (!parent || !walk_on(*this, *parent, at->get_index(false) + 1, visit)) return;
    at = parent;
  }
}

// ---- Group members ----

void GroupMembers::add(godot::ObjectID id) {
  if (by_id_.contains(id)) return;
  std::uint32_t at;
  // One index serves as the place in ids_ and as the member number in turn_; reusing freed ones
  // keeps both from growing as members come and go.
  if (!free_.empty()) {
    at = free_.back();
    free_.pop_back();
    ids_[at] = id;
  } else {
    at = std::uint32_t(ids_.size());
    ids_.push_back(id);
  }
  by_id_.emplace(id, at);
  turn_.join(at);
}

void GroupMembers::remove(godot::ObjectID id) {
  const auto found = by_id_.find(id);
  if (found == by_id_.end()) return;
  const std::uint32_t at = found->second;
  by_id_.erase(found);
  turn_.leave(at);
  ids_[at] = 0;
  free_.push_back(at);
}

void GroupMembers::clear() {
  ids_.clear();
  free_.clear();
  by_id_.clear();
  turn_.clear();
}

// Sets `node` even when the answer is false: a node that left the group but still exists is handed
// on to the `left` callback this way, and a freed one as null.
bool GroupMembers::member_now(godot::ObjectID id, godot::Node** node) const {
  *node = godot::Object_cast<godot::Node>(godot::ObjectDB::get_instance(id));
  return *node && (*node)->is_inside_tree() && (*node)->is_in_group(group_);
}

void GroupMembers::learn(godot::SceneTree& tree) {
  clear();
  const godot::Array members = tree.get_nodes_in_group(group_);
  for (int64_t i = 0; i < members.size(); ++i)
    if (auto* member = godot::Object_cast<godot::Node>(static_cast<godot::Object*>(members[i])))
      add(member->get_instance_id());
}

// The node's present state decides, not the kind of notice, so hearing of the same node twice
// changes nothing.
void GroupMembers::noticed(godot::ObjectID id, const godot::Node* node) {
  if (node && node->is_inside_tree() && node->is_in_group(group_))
    add(id);
  else
    remove(id);
}

void GroupMembers::follow(godot::SceneTree& tree, std::size_t per_turn,
                          const std::function<void(godot::Node& node)>& joined,
                          const std::function<void(godot::ObjectID id, godot::Node* node)>& left) {
  left_.clear();
  turn_.next(per_turn, [&](std::uint32_t at) {
    godot::Node* node = nullptr;
    // Leavers are gathered during the turn and removed after it, so `left` is called once the ring
    // is no longer being walked.
    if (!member_now(ids_[at], &node)) left_.push_back(ids_[at]);
  });
  for (godot::ObjectID id : left_) {
    remove(id);
    godot::Node* node = nullptr;
    member_now(id, &node);
    left(id, node);
  }
  // Equal counts can hide a swap. If one of 5 members leaves as another joins, both sides say 5
  // and this returns. Once the turn above removes the leaver, 4 differs from 5 and the lists are
  // compared, which finds the one that joined.
  if (std::size_t(tree.get_node_count_in_group(group_)) == by_id_.size()) return;
  const godot::Array members = tree.get_nodes_in_group(group_);
  std::unordered_set<godot::ObjectID> now;
  for (int64_t i = 0; i < members.size(); ++i) {
    auto* node = godot::Object_cast<godot::Node>(static_cast<godot::Object*>(members[i]));
    if (!node) continue;
    const godot::ObjectID id = node->get_instance_id();
    now.insert(id);
    if (by_id_.contains(id)) continue;
    add(id);
    joined(*node);
  }
  // Gathered first again, because remove() erases from by_id_ and would break a loop over it.
  // Those that just joined are in `now` and so are not taken for leavers.
  left_.clear();
  for (const auto& [id, at] : by_id_)
    if (!now.contains(id)) left_.push_back(id);
  for (godot::ObjectID id : left_) {
    remove(id);
    godot::Node* node = nullptr;
    member_now(id, &node);
    left(id, node);
  }
}

bool tree_gives_notice(const godot::Node& node) {
  godot::SceneTree* tree = node.is_inside_tree() ? node.get_tree() : nullptr;
  return tree && !tree->is_blocking_signals();
}

bool comes_before(const godot::Node& a, const godot::Node& b) {
  // The engine is asked whether b comes later than a; the first test settles a node compared with
  // itself.
  return &a != &b && b.is_greater_than(const_cast<godot::Node*>(&a));
}

TreePlaces::Known& TreePlaces::learn(const godot::Node& node) {
  if (const auto found = known_.find(&node); found != known_.end()) return found->second;
  // Up to the first ancestor known (or the root), then down again.
  above_.clear();
  const godot::Node* at = &node;
  Known* up = nullptr;
  for (;;) {
    if (const auto found = known_.find(at); found != known_.end()) {
      up = &found->second;
      break;
    }
    above_.push_back(at);
    if (!(at = at->get_parent())) break;
  }
  // `at` is now the known ancestor, or null past the root. With root R known at depth 0 and N
  // below P below R, above_ holds N, P; going backwards gives P depth 1 and N depth 2.
  for (auto below = above_.rbegin(); below != above_.rend(); ++below) {
    // An unordered_map's elements stay where they are when it grows, so `up`, and the pointers
    // before() keeps across two learn() calls, remain valid.
    Known& known = known_[*below];
    known.parent = at;
    known.depth = up ? up->depth + 1 : 0;
    at = *below;
    up = &known;
  }
  return *up;
}

bool TreePlaces::before(const godot::Node& a, const godot::Node& b) {
  if (&a == &b) return false;
  const godot::Node* x = &a;
  const godot::Node* y = &b;
  const Known* kx = &learn(a);
  const Known* ky = &learn(b);
  // Up to one depth (an ancestor comes before the nodes below it), then up
  // to the two children of the parent they meet at.
  while (kx->depth > ky->depth) {
    x = kx->parent;
    kx = &known_.find(x)->second;
    if (x == y) return false;
  }
  while (ky->depth > kx->depth) {
    y = ky->parent;
    ky = &known_.find(y)->second;
    if (y == x) return true;
  }
  // At equal depth both sides reach their roots together, and both parents are then null, so the
  // loop also ends for nodes of two trees.
  while (kx->parent != ky->parent) {
    x = kx->parent;
    kx = &known_.find(x)->second;
    y = ky->parent;
    ky = &known_.find(y)->second;
  }
  if (!kx->parent) return false;  // not in one tree
  Known& sx = known_.find(x)->second;
  Known& sy = known_.find(y)->second;
  // Asked of the engine once and kept until forget(). Internal siblings are counted too, so they
  // take their place in the order.
  if (sx.index < 0) sx.index = x->get_index(true);
  if (sy.index < 0) sy.index = y->get_index(true);
  return sx.index < sy.index;
}

bool moved_by_engine(const godot::Node& node) {
  // The climb goes to the root when no body is found, since a body far above carries the node
  // along too.
  for (const godot::Node* at = &node; at; at = at->get_parent()) {
    auto* object = const_cast<godot::Node*>(at);
    if (godot::Object_cast<godot::RigidBody3D>(object) || godot::Object_cast<godot::CharacterBody3D>(object) ||
        godot::Object_cast<godot::AnimatableBody3D>(object) || godot::Object_cast<godot::PhysicalBone3D>(object))
      return true;
  }
  return false;
}

}  // namespace korvex_godot
