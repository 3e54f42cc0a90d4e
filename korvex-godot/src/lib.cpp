// The library's root: the entry function the engine calls, the class list,
// and KorvexCore.
//
// Loading runs nothing of the program's own: the entry only fills the engine's
// initialization record. The classes are registered when the engine
// initializes the Scene level (the Core-level classes first), and no class
// does any work at registration; at the Editor level their reference goes to
// the editor's help.
#include "class_reference.hpp"
#include "korvex/godot/classes.hpp"

#include "korvex/godot/core.hpp"

namespace korvex_godot {

std::vector<godot::ClassRecord>* class_list() {
  static std::vector<godot::ClassRecord> classes = [] {
    std::vector<godot::ClassRecord> list;
    list.push_back(scheduler_class());
    list.push_back(entity_registry_class());
    list.push_back(sessions_class());
    list.push_back(guest_view_class());
    list.push_back(studio_class());
    list.push_back(lua_class());
    list.push_back(core_class());
    list.push_back(content_class());
    list.push_back(bench_class());
    list.push_back(collision_hub_class());
    return list;
  }();
  return &classes;
}

}  // namespace korvex_godot

extern "C" __attribute__((visibility("default"))) GDExtensionBool korvex_godot_init(
    GDExtensionInterfaceGetProcAddress get_proc_address, GDExtensionClassLibraryPtr library,
    GDExtensionInitialization* initialization) {
  return godot::initialize_library(get_proc_address, library, initialization, GDEXTENSION_INITIALIZATION_SCENE,
                                   &korvex_godot::class_list, &korvex_godot::class_reference);
}
