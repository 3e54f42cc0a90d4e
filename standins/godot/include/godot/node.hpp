// Node, Node3D, InputEvent and the SceneTree of the stand-in engine. The input
// event classes are in input.hpp, viewports and cameras in viewport.hpp.
#pragma once

#include <map>
#include <set>
#include <vector>

#include "godot/object.hpp"

namespace godot {

class SceneTree;
class Viewport;

class InputEvent : public RefCounted {
  GDSTANDIN_CLASS(InputEvent, RefCounted)
};

class Node : public Object {
  GDSTANDIN_CLASS(Node, Object)
 public:
  enum {
    NOTIFICATION_ENTER_TREE = 10,
    NOTIFICATION_EXIT_TREE = 11,
    NOTIFICATION_READY = 13,
    NOTIFICATION_PROCESS = 17,
  };

  Node();
  ~Node() override;
  void notification(int what) override;

  // Internal children belong to their parent's own make-up: the child list
  // and count leave them out unless asked to include them.
  enum InternalMode { INTERNAL_MODE_DISABLED = 0, INTERNAL_MODE_FRONT = 1, INTERNAL_MODE_BACK = 2 };

  void set_name(const String& name) { name_ = name; }
  StringName get_name() const { return StringName(name_); }
  void add_child(Node* child, bool force_readable_name = false, InternalMode internal = INTERNAL_MODE_DISABLED);
  void remove_child(Node* child);
  int64_t get_child_count(bool include_internal = false) const;
  Node* get_child(int64_t index, bool include_internal = false) const;
  Node* get_parent() const { return parent_; }
  // The first child (or descendant, when recursive) named `name`; an owned
  // one only when `owned` (the engine's find_child, names matched exactly).
  Node* find_child(const String& name, bool recursive = true, bool owned = true) const;

  void add_to_group(const StringName& group);
  void remove_from_group(const StringName& group);
  bool is_in_group(const StringName& group) const { return groups_.count(group) != 0; }

  void set_process_priority(int priority) { process_priority_ = priority; }
  int get_process_priority() const { return process_priority_; }

  bool is_inside_tree() const { return tree_ != nullptr; }
  SceneTree* get_tree() const { return tree_; }
  // The viewport the node is in (the nearest Viewport above it, itself
  // included); null outside a tree.
  Viewport* get_viewport() const;
  bool is_node_ready() const { return ready_; }
  // Freed at the end of the current frame.
  void queue_free();

 private:
  friend class SceneTree;
  void propagate_enter_tree(SceneTree* tree);
  void propagate_ready();
  void propagate_exit_tree();

  String name_;
  Node* parent_ = nullptr;
  std::vector<Node*> children_;
  std::set<ObjectID> internal_children_;
  std::set<StringName> groups_;
  int process_priority_ = 0;
  SceneTree* tree_ = nullptr;
  bool ready_ = false;
};

class Node3D : public Node {
  GDSTANDIN_CLASS(Node3D, Node)
 public:
  void set_visible(bool visible) { visible_ = visible; }
  bool is_visible() const { return visible_; }
  void set_transform(const Transform3D& t) { transform_ = t; }
  const Transform3D& get_transform() const { return transform_; }
  // The position within the parent: the transform's origin.
  void set_position(const Vector3& position) { transform_.origin = position; }
  Vector3 get_position() const { return transform_.origin; }
  Transform3D get_global_transform() const;
  void set_global_transform(const Transform3D& global);
  void set_global_position(const Vector3& position) {
    Transform3D global = get_global_transform();
    global.origin = position;
    set_global_transform(global);
  }
  Vector3 get_global_position() const { return get_global_transform().origin; }

 private:
  bool visible_ = true;
  Transform3D transform_;
};

// The scene tree: a root node, groups, frames and input dispatch.
class SceneTree : public Object {
  GDSTANDIN_CLASS(SceneTree, Object)
 public:
  SceneTree();
  ~SceneTree() override;  // frees the root and everything under it

  Node* get_root() const { return root_; }
  // The nodes of a group in tree order.
  std::vector<Node*> get_nodes_in_group(const StringName& group) const;
  Node* get_first_node_in_group(const StringName& group) const;
  uint64_t get_frame() const { return frame_; }

  // One engine frame: _process on every node in the tree (lower process
  // priority first, tree order among equals), the RenderingServer's
  // frame_post_draw signal, then the nodes queued for freeing are freed.
  void process_frame(double delta);
  // One input event: _input, then _unhandled_key_input (key events), then
  // _unhandled_input, each to the nodes in reverse tree order, until a node
  // calls set_input_as_handled on the root viewport.
  void push_input(const Ref<InputEvent>& event);

  void _queue_delete(Node* node);

 private:
  void collect(Node* node, std::vector<Node*>& out) const;
  Node* root_;
  uint64_t frame_ = 0;
  std::vector<ObjectID> delete_queue_;
};

}  // namespace godot
