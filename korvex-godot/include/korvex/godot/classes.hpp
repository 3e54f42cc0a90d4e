// The ten engine classes of the library, in the order in which they put their
// descriptors on the library's class list, and the entry's own record.
#pragma once

#include <vector>

#include "godot/binding.hpp"

namespace korvex_godot {

// The name of the exported entry symbol (the extension's configuration file names it).
inline constexpr const char* ENTRY_SYMBOL = "korvex_godot_init";

// Every class of the library with its base class, level, virtuals and bindings.
std::vector<godot::ClassRecord>* class_list();

// One descriptor per class; defined by each class's module.
godot::ClassRecord scheduler_class();
godot::ClassRecord entity_registry_class();
godot::ClassRecord sessions_class();
godot::ClassRecord guest_view_class();
godot::ClassRecord studio_class();
godot::ClassRecord lua_class();
godot::ClassRecord core_class();
godot::ClassRecord content_class();
godot::ClassRecord bench_class();
godot::ClassRecord collision_hub_class();

// The engine's signature hashes of the virtuals the classes answer.
inline constexpr uint32_t HASH_READY = 3218959716u;
inline constexpr uint32_t HASH_EXIT_TREE = 3218959716u;
inline constexpr uint32_t HASH_PROCESS = 373806689u;
inline constexpr uint32_t HASH_INPUT = 3754044979u;
inline constexpr uint32_t HASH_UNHANDLED_INPUT = 3754044979u;
inline constexpr uint32_t HASH_UNHANDLED_KEY_INPUT = 3754044979u;

}  // namespace korvex_godot
