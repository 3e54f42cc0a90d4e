// The steps the extension's objects take on the engine nodes and resources
// they made. Those are the game's to reach (a node's children, the
// resources they hold) and to connect to, give a script, take out of the
// tree or free, and whatever the engine does on one of them may run the
// game's scripts: a node added, taken out, shown, hidden or placed (its
// signals and notifications, the scene tree's), a resource changed (its
// `changed`), a text set (the game's translations), an error the engine
// prints about it (the loggers the game added). Any of them may call back
// into the object that made it, or free it. So such a step is a call out on
// that owner's behalf (godot::call_out): the owner's hold is suspended
// meanwhile, it keeps its nodes by instance id and looks each up anew for
// every step, takes what a step needs before it, and touches nothing of
// itself after one that answers false.
#pragma once

#include "godot/binding.hpp"

namespace korvex_godot {

// The node (or resource) of `id` as a T, when it is still there and one.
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

}  // namespace korvex_godot
