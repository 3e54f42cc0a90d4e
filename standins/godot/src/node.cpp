/*
 * Runs a tree of nodes: parent links, enter, ready and exit callbacks, groups, frames, input and
 * delayed freeing. A parent owns its children through raw pointers, and add_child and remove_child
 * run the enter and exit passes when the parent is in a tree. Callbacks may add, move or free
 * nodes, so the passes walk copies of the child lists, and the frame and input loops walk object
 * ids that they look up again before each call. Queued nodes are freed at the end of a frame or
 * with the tree.
 */
#include "godot/node.hpp"

#include <algorithm>

#include "godot/engine.hpp"
#include "godot/output.hpp"
#include "godot/viewport.hpp"

namespace godot {

namespace {
// Nodes queued for freeing outside of any tree; freed by the next frame.
std::vector<ObjectID>& loose_delete_queue() {
  static auto* queue = new std::vector<ObjectID>;
  return *queue;
}
void free_queued(std::vector<ObjectID>& queue) {
  std::vector<ObjectID> ids;
  // Emptying the queue first means that nodes queued during the freeing wait for the next call and
  // don't disturb this loop. Ids of objects already gone are skipped.
  ids.swap(queue);
  for (ObjectID id : ids)
    if (Object* object = ObjectDB::get_instance(id)) Object::free_object(object);
}
}  // namespace

Node::Node() = default;

Node::~Node() {
  // Children left (when freed without the predelete notification) go with it.
  while (!children_.empty()) {
    Node* child = children_.back();
    children_.pop_back();
    // Without a parent, the child won't call remove_child on this half-destroyed node when it is
    // freed.
    child->parent_ = nullptr;
    Object::free_object(child);
  }
}

// The loop over the children ends only because each child, on its own predelete notification,
// removes itself from children_.
void Node::notification(int what) {
  if (what != NOTIFICATION_PREDELETE) return;
  // Leaves its parent (and the tree) while its extension instance still lives,
  // then frees its children, last first.
  if (parent_) parent_->remove_child(this);
  while (!children_.empty()) Object::free_object(children_.back());
}

int64_t Node::get_child_count(bool include_internal) const {
  if (include_internal) return int64_t(children_.size());
  return int64_t(children_.size() - internal_children_.size());
}

// Without internal nodes the index counts only the others. For children A (internal), B and C,
// index 1 skips A, drops to 0 at B and returns C.
Node* Node::get_child(int64_t index, bool include_internal) const {
  if (index < 0 || index >= get_child_count(include_internal)) return nullptr;
  if (include_internal || internal_children_.empty()) return children_[size_t(index)];
  for (Node* c : children_) {
    if (internal_children_.count(c->get_instance_id())) continue;
    if (index-- == 0) return c;
  }
  return nullptr;
}

Node* Node::find_child(const String& name, bool recursive, bool owned) const {
  // No node of the stand-in has an owner, as no node the extension makes in
  // the engine has one: an owned child is never found.
  if (owned) return nullptr;
  // Searches depth first, so a match deep under an earlier child wins over a later direct child.
  for (Node* c : children_) {
    if (c->name_ == name) return c;
    if (recursive)
      if (Node* found = c->find_child(name, true, false)) return found;
  }
  return nullptr;
}

void Node::add_child(Node* child, bool force_readable_name, InternalMode internal) {
  (void)force_readable_name;
  if (!child || child == this || child->parent_) {
    engine_error_print(__func__, __FILE__, __LINE__,
                       "Can't add child: it is null, this node, or already has a parent.");
    return;
  }
  // The number is the child count before the insertion: an unnamed Node added to a parent with two
  // children becomes "Node2".
  if (child->name_.is_empty()) child->name_ = child->get_class() + String::num_int64(int64_t(children_.size()));
  child->parent_ = this;
  if (internal == INTERNAL_MODE_FRONT)
    children_.insert(children_.begin(), child);
  else
    children_.push_back(child);
  if (internal != INTERNAL_MODE_DISABLED) internal_children_.insert(child->get_instance_id());
  // The whole subtree enters the tree before the first ready callback, so _ready can rely on its
  // descendants being inside.
  if (tree_) {
    child->propagate_enter_tree(tree_);
    child->propagate_ready();
  }
}

void Node::remove_child(Node* child) {
  auto it = std::find(children_.begin(), children_.end(), child);
  if (it == children_.end()) {
    engine_error_print(__func__, __FILE__, __LINE__, "Can't remove child: it is not a child of this node.");
    return;
  }
  // The exit pass runs while the child is still linked, so its callbacks can still reach the
  // parent.
  if (tree_) child->propagate_exit_tree();
  // Searches again because the exit callbacks may have changed children_ and made the earlier
  // iterator invalid.
  children_.erase(std::find(children_.begin(), children_.end(), child));
  internal_children_.erase(child->get_instance_id());
  child->parent_ = nullptr;
}

Viewport* Node::get_viewport() const {
  if (!tree_) return nullptr;
  for (const Node* at = this; at; at = at->parent_)
    if (at->is_class("Viewport")) return static_cast<Viewport*>(const_cast<Node*>(at));
  return nullptr;
}

void Node::add_to_group(const StringName& group) { groups_.insert(group); }
void Node::remove_from_group(const StringName& group) { groups_.erase(group); }

void Node::queue_free() {
  if (tree_)
    tree_->_queue_delete(this);
  else
    loose_delete_queue().push_back(get_instance_id());
}

// Parents enter before their children, and tree_ is set before the callbacks so that they can use
// it.
void Node::propagate_enter_tree(SceneTree* tree) {
  tree_ = tree;
  notification(NOTIFICATION_ENTER_TREE);
  _call_virtual("_enter_tree", nullptr, nullptr);
  std::vector<Node*> children = children_;
  for (Node* c : children) c->propagate_enter_tree(tree);
}

// Children become ready before their parent. The flag is set before the callback and not cleared
// here, so leaving and entering again does not repeat _ready.
void Node::propagate_ready() {
  std::vector<Node*> children = children_;
  for (Node* c : children) c->propagate_ready();
  if (!ready_) {
    ready_ = true;
    notification(NOTIFICATION_READY);
    _call_virtual("_ready", nullptr, nullptr);
  }
}

// Mirrors the enter pass: children leave first, last one first, and tree_ is cleared only after
// the callbacks.
void Node::propagate_exit_tree() {
  std::vector<Node*> children = children_;
  for (auto it = children.rbegin(); it != children.rend(); ++it) (*it)->propagate_exit_tree();
  _call_virtual("_exit_tree", nullptr, nullptr);
  notification(NOTIFICATION_EXIT_TREE);
  tree_ = nullptr;
}

// Each ancestor is multiplied on the left, giving grandparent * parent * own. Ancestors that
// aren't Node3D are passed over and don't break the chain.
Transform3D Node3D::get_global_transform() const {
  Transform3D global = transform_;
  for (Node* at = get_parent(); at; at = at->get_parent())
    if (auto* n3 = Object_cast<Node3D>(at)) global = n3->get_transform() * global;
  return global;
}

void Node3D::set_global_transform(const Transform3D& global) {
  Transform3D above;
  for (Node* at = get_parent(); at; at = at->get_parent())
    if (auto* n3 = Object_cast<Node3D>(at)) above = n3->get_transform() * above;
  // Solves above * transform_ = global for the local transform, so the ancestors' product must be
  // invertible.
  transform_ = above.affine_inverse() * global;
}

// ---- SceneTree ----

SceneTree::SceneTree() : root_(new Viewport) {
  root_->set_name("root");
  root_->propagate_enter_tree(this);
  // The root is marked by hand, since propagate_ready is not run on it here.
  root_->ready_ = true;
}

SceneTree::~SceneTree() {
  // Quitting: every node leaves the tree, then everything is freed.
  std::vector<Node*> children = root_->children_;
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    root_->remove_child(*it);
    Object::free_object(*it);
  }
  // Most useful for nodes that were queued and then taken out of the tree, which the loop above
  // did not reach.
  free_queued(delete_queue_);
  free_queued(loose_delete_queue());
  // Keeps the root from using this tree while the tree is being destroyed.
  root_->tree_ = nullptr;
  Object::free_object(root_);
}

void SceneTree::collect(Node* node, std::vector<Node*>& out) const {
  out.push_back(node);
  for (Node* c : node->children_) collect(c, out);
}

std::vector<Node*> SceneTree::get_nodes_in_group(const StringName& group) const {
  std::vector<Node*> all, out;
  collect(root_, all);
  for (Node* n : all)
    if (n->is_in_group(group)) out.push_back(n);
  return out;
}

Node* SceneTree::get_first_node_in_group(const StringName& group) const {
  auto nodes = get_nodes_in_group(group);
  return nodes.empty() ? nullptr : nodes.front();
}

void SceneTree::process_frame(double delta) {
  std::vector<Node*> nodes;
  collect(root_, nodes);
  // A lower priority runs first, and the stable sort keeps tree order among equals.
  std::stable_sort(nodes.begin(), nodes.end(),
                   [](Node* a, Node* b) { return a->get_process_priority() < b->get_process_priority(); });
  std::vector<ObjectID> ids;
  for (Node* n : nodes) ids.push_back(n->get_instance_id());
  for (ObjectID id : ids) {
    auto* node = static_cast<Node*>(ObjectDB::get_instance(id));
    // Skips nodes that an earlier callback freed or moved out of the tree. Nodes added during this
    // loop wait for the next frame.
    if (!node || node->get_tree() != this) continue;
    const void* args[] = {&delta};
    node->_call_virtual("_process", args, nullptr);
  }
  Engine::get_singleton()->standin_frame_drawn();
  RenderingServer::get_singleton()->standin_frame_drawn();
  RenderingServer::get_singleton()->emit_signal("frame_post_draw");
  // Freed last, so a node queued in _process stays valid through drawing and the frame_post_draw
  // listeners.
  free_queued(delete_queue_);
  free_queued(loose_delete_queue());
  ++frame_;
}

void SceneTree::push_input(const Ref<InputEvent>& event) {
  Object* object = event.ptr();
  const void* args[] = {&object};
  auto* viewport = static_cast<Viewport*>(root_);
  viewport->_begin_input();
  // Visits nodes in reverse tree order, so later siblings and children come before their parents.
  // Nodes are collected anew for each pass, and once the input is handled the remaining calls are
  // skipped.
  auto dispatch = [&](const char* name) {
    std::vector<Node*> nodes;
    collect(root_, nodes);
    std::vector<ObjectID> ids;
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) ids.push_back((*it)->get_instance_id());
    for (ObjectID id : ids) {
      if (viewport->is_input_handled()) return;
      auto* node = static_cast<Node*>(ObjectDB::get_instance(id));
      if (node && node->get_tree() == this) node->_call_virtual(name, args, nullptr);
    }
  };
  dispatch("_input");
  if (event->is_class("InputEventKey")) dispatch("_unhandled_key_input");
  dispatch("_unhandled_input");
}

// Queuing a node twice keeps one entry. The id is stored in place of the pointer because the node
// may be freed before the queue is processed.
void SceneTree::_queue_delete(Node* node) {
  ObjectID id = node->get_instance_id();
  if (std::find(delete_queue_.begin(), delete_queue_.end(), id) == delete_queue_.end()) delete_queue_.push_back(id);
}

}  // namespace godot
