// The engine's class registry: its own classes and the extension classes that
// libraries register through the interface, with their methods, properties,
// signals, virtual lookup and the initialization level they were registered at.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "godot/object.hpp"

namespace godot {

struct PropertyInfo {
  Variant::Type type = Variant::NIL;
  String name;
  String class_name;
  uint32_t hint = 0;
  String hint_string;
  uint32_t usage = 0;
};

struct MethodInfo {
  String name;
  uint32_t flags = 0;
  bool has_return = false;
  PropertyInfo return_info;
  int return_metadata = 0;
  std::vector<PropertyInfo> arguments;
  std::vector<int> arguments_metadata;
  void* userdata = nullptr;
  GDExtensionClassMethodCall call = nullptr;
  GDExtensionClassMethodPtrCall ptrcall = nullptr;
};

struct PropertyEntry {
  PropertyInfo info;
  String setter;
  String getter;
};

struct SignalInfo {
  String name;
  std::vector<PropertyInfo> arguments;
};

struct ExtensionClass {
  String name;
  String parent;
  GDExtensionClassCreationInfo info{};
  void* library = nullptr;
  int level = -1;                   // the initialization level being run when it was registered
  std::vector<MethodInfo> methods;  // registration order
  std::vector<PropertyEntry> properties;
  std::vector<SignalInfo> signals;
  std::map<std::string, GDExtensionClassCallVirtual> virtual_cache;

  const MethodInfo* find_method(const StringName& name) const;
  // The handler for an engine virtual, asked once per name with the engine's hash.
  GDExtensionClassCallVirtual get_virtual(const char* name);
};

namespace ClassDB {
// Engine classes.
bool class_exists(const String& name);
String get_parent_class(const String& name);
bool is_parent_class(const String& name, const String& ancestor);
// Whether an engine class (as an object names it) is the ancestor or derives
// from it; the lineage of engine classes is made once.
bool engine_class_is(const char* engine_class, std::string_view ancestor);
// A new object of an engine or extension class; null (with an error line) for
// an abstract class, an unknown class or a class without instances.
Object* instantiate(const String& name);
// A new object of an engine class only.
Object* construct_engine_object(const String& name);

// Extension classes.
ExtensionClass* get_extension_class(const String& name);
std::vector<String> get_extension_class_list();  // registration order
// Calls a static method of an extension class by name, as a script would.
Variant class_call_static(const String& klass, const StringName& method, const std::vector<Variant>& args,
                          GDExtensionCallError* error = nullptr);

// Used by the engine's extension loader.
void register_extension_class(void* library, const String& name, const String& parent,
                              const GDExtensionClassCreationInfo& info, int level);
void unregister_extension_class(void* library, const String& name);
}  // namespace ClassDB

// The engine's own virtuals and the signature hash it passes with each.
uint32_t engine_virtual_hash(const char* name);

}  // namespace godot
