// What the two debug overlays (the entity registry's entity view and the
// collision hub's collision view) share of their nodes: each kept by its
// instance id and looked up anew for every step, each step on it a call out
// on its owner's behalf, its place set without asking a node out of the tree
// for one in the world, and the count of the overlay's switches.
//
// An overlay's nodes are its owner's children, which a game reaches
// (get_children) and may connect to, give a script, take out of the tree or
// free, and so are the resources they hold (a mesh, its material). Whatever
// the engine does on such a node or resource may run the game's scripts (a
// node shown, hidden, added or placed: its signals and notifications; a text
// set: the game's translations; a mesh's surface ended or cleared: its
// `changed`), and an error the engine prints about it runs the loggers the
// game added; any of them may free the owner, or switch the overlay again.
// So a step on a node or a resource is a call out (godot::call_out), after
// which the owner's code touches nothing of itself when it is gone, and a
// switch or a redraw stops where a later switch was made meanwhile.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "godot/binding.hpp"
#include "godot/math.hpp"
#include "godot/node.hpp"

namespace korvex_godot {

// The node of `id` as a T, when it is still there and one.
template <class T>
T* live_node(godot::ObjectID id) {
  return id ? godot::Object_cast<T>(godot::ObjectDB::get_instance(id)) : nullptr;
}

// Runs `step` on the node of `id` when it is still there (as a T), as a call
// out on behalf of `owner`. False when a script freed the owner meanwhile:
// then the caller touches nothing of it but returns at once.
template <class T, class F>
[[nodiscard]] bool step_on(godot::Object* owner, godot::ObjectID id, F&& step) {
  T* node = live_node<T>(id);
  return !node || godot::call_out(owner, [&] { step(*node); });
}

// Places the node at `at` in the world while it is in the tree; out of it,
// where it has no place in the world (and asking for one makes the engine
// print an error), at `at` in its parent's frame. A step for step_on: it may
// run the node's script (its transform's notice).
void place_in_world(godot::Node3D& node, const godot::Vector3& at);

// How often an overlay was shown or hidden. A switch takes the next number;
// a handler of the overlay's nodes that switched it again meanwhile (the
// owner's set_debug_visible from a node's visibility_changed) switched it
// whole, so the switch it interrupted stops at its next step and its switch
// stands.
class OverlaySwitches {
 public:
  // A new switch, the latest.
  uint64_t make() { return ++made_; }
  // The latest switch: a redraw notes it first, and stops where it no
  // longer stands (a handler switched the overlay, redrawing it as it left it).
  uint64_t latest() const { return made_; }
  // Whether `mine` is still the latest switch.
  bool stands(uint64_t mine) const { return made_ == mine; }

 private:
  uint64_t made_ = 0;
};

// Shows or hides, for the switch `mine`, the nodes of `ids` that are still
// there (each a Node3D or a CanvasItem), each a call out on behalf of
// `owner` and looked up after the one before; it stops where a later switch
// stands. False when a script freed the owner meanwhile.
[[nodiscard]] bool switch_nodes(godot::Object* owner, const OverlaySwitches& switches, uint64_t mine,
                                std::initializer_list<godot::ObjectID> ids, bool on);

}  // namespace korvex_godot
