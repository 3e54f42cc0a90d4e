// The overlays' shared steps on their nodes: a node placed without an error
// line, and a switch that shows or hides the nodes one call out at a time.
#include "overlay_nodes.hpp"

#include "godot/scene3d.hpp"

namespace korvex_godot {

void place_in_world(godot::Node3D& node, const godot::Vector3& at) {
  if (node.is_inside_tree())
    node.set_global_position(at);
  else
    node.set_position(at);
}

bool switch_nodes(godot::Object* owner, const OverlaySwitches& switches, uint64_t mine,
                  std::initializer_list<godot::ObjectID> ids, bool on) {
  for (godot::ObjectID id : ids) {
    if (!switches.stands(mine)) return true;
    if (live_node<godot::Node3D>(id)) {
      if (!step_on<godot::Node3D>(owner, id, [&](godot::Node3D& node) { node.set_visible(on); })) return false;
    } else if (!step_on<godot::CanvasItem>(owner, id, [&](godot::CanvasItem& item) { item.set_visible(on); })) {
      return false;
    }
  }
  return true;
}

}  // namespace korvex_godot
