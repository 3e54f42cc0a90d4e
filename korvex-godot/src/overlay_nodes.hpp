// What the two debug overlays (the entity registry's entity view and the
// collision hub's collision view) share of their nodes: each kept by its
// instance id and looked up anew for every step, each step on it a call out
// on its owner's behalf, its place set without asking a node out of the tree
// for one in the world, and the count of the overlay's switches.
//
// An overlay's nodes are its owner's children, which a game reaches, and so
// are the resources they hold (a mesh, its material): each step on one is a
// call out on the owner's behalf (call_outs.hpp), and a switch or a redraw
// stops where a later switch was made meanwhile (a handler of its nodes may
// switch the overlay again).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "call_outs.hpp"
#include "godot/binding.hpp"
#include "godot/math.hpp"
#include "godot/node.hpp"

namespace korvex_godot {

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
