// The engine's classes (generated from the engine's API description into
// godot/gen/classes.hpp), live objects by id and the checked cast.
#pragma once

#include "godot/gen/classes.hpp"

namespace godot {

// Live objects by id.
namespace ObjectDB {
// The object, or null when it was freed.
Object* get_instance(ObjectID id);
// Whether the object of the id still lives: the one look-up by which the
// library's code finds that a script freed an object (ExtensionInstance::call_out).
bool is_instance_id_valid(ObjectID id);
}  // namespace ObjectDB

// The object as a T, or null when it is none.
template <class T>
T* Object_cast(Object* object) {
  return dynamic_cast<T*>(object);
}

}  // namespace godot
