// KorvexCollisionHub: its registration in the order of its engine surface,
// its ready step (the group and the switch), the F7 key and the lookup the
// views use.
#include "collision_hub.hpp"

#include <algorithm>

#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/viewport.hpp"
#include "korvex/godot/classes.hpp"

namespace korvex_godot {

void KorvexCollisionHub::ready() {
  base()->set_process_priority(-100);
  base()->add_to_group(COLLISION_HUB_GROUP);
  const auto& args = godot::OS::get_singleton()->get_cmdline_user_args();
  set_debug_visible(std::find(args.begin(), args.end(), godot::String(COLLISION_VIEW_SWITCH)) != args.end());
}

void KorvexCollisionHub::input(godot::InputEvent* event) {
  auto* key = godot::Object_cast<godot::InputEventKey>(event);
  if (!key || !key->is_pressed() || key->is_echo() || key->get_physical_keycode() != COLLISION_VIEW_KEY) return;
  set_debug_visible(!debug_visible_);
  if (godot::Viewport* viewport = base()->get_viewport()) viewport->set_input_as_handled();
}

KorvexCollisionHub* find_collision_hub(godot::Node* view) {
  if (!view || !view->is_inside_tree()) return nullptr;
  godot::Node* node = view->get_tree()->get_first_node_in_group(COLLISION_HUB_GROUP);
  if (!node || !node->is_class("KorvexCollisionHub")) return nullptr;
  return dynamic_cast<KorvexCollisionHub*>(static_cast<godot::ExtensionInstance*>(node->_get_extension_instance()));
}

namespace {

void bind(godot::ClassBuilder& b) {
  b.method("set_debug_visible", &KorvexCollisionHub::set_debug_visible, {"on"});
  b.method("is_debug_visible", &KorvexCollisionHub::is_debug_visible);
  b.method("get_stats", &KorvexCollisionHub::get_stats);
}

}  // namespace

godot::ClassRecord collision_hub_class() {
  return {"KorvexCollisionHub",
          "Node3D",
          GDEXTENSION_INITIALIZATION_SCENE,
          false,
          &godot::make_instance<KorvexCollisionHub, godot::Node3D>,
          {{"_ready", HASH_READY, &godot::virtual_handler<&KorvexCollisionHub::ready>},
           {"_input", HASH_INPUT, &godot::virtual_handler<&KorvexCollisionHub::input>},
           {"_process", HASH_PROCESS, &godot::virtual_handler<&KorvexCollisionHub::process>},
           {"_exit_tree", HASH_EXIT_TREE, &godot::virtual_handler<&KorvexCollisionHub::exit_tree>}},
          &bind,
          {},
          false};
}

}  // namespace korvex_godot
