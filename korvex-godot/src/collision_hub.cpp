// KorvexCollisionHub: registered here with its engine callbacks; its methods
// and debug views come with the hub's own work.
#include "collision_hub.hpp"

#include "korvex/godot/classes.hpp"

namespace korvex_godot {

KorvexCollisionHub* find_collision_hub(godot::Node* view) {
  if (!view || !view->is_inside_tree()) return nullptr;
  godot::Node* node = view->get_tree()->get_first_node_in_group(COLLISION_HUB_GROUP);
  if (!node || !node->is_class("KorvexCollisionHub")) return nullptr;
  return dynamic_cast<KorvexCollisionHub*>(static_cast<godot::ExtensionInstance*>(node->_get_extension_instance()));
}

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
          nullptr,
          {},
          false};
}

}  // namespace korvex_godot
