/*
 * Answers questions about classes by name and creates objects from those names, drawing on two
 * sources: a fixed table of engine classes and a growing list of classes registered by extension
 * libraries. Each entry names its parent, and ancestry checks climb those names across both
 * sources until they reach an empty one. Instantiation goes to the extension's create callback
 * when the name is registered, else to the engine table's constructor. A parent has to exist
 * before a class derived from it is registered. Failures are reported as engine errors and give
 * null, nil or no change.
 */
#include "godot/class_db.hpp"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>

#include "godot/engine.hpp"
#include "godot/input.hpp"
#include "godot/mesh.hpp"
#include "godot/node.hpp"
#include "godot/output.hpp"
#include "godot/resource.hpp"
#include "godot/scene3d.hpp"
#include "godot/viewport.hpp"

namespace godot {

namespace {

// One row of the engine's class table. Classes that can't be constructed are listed too, because
// parent chains pass through them: OmniLight3D reaches Node3D only by way of Light3D.
struct EngineClass {
  const char* name;
  const char* parent;                  // "" for Object
  std::function<Object*()> construct;  // empty: not constructible
};

// Built on the first call and constant afterwards; find_engine_class keeps pointers to its
// elements, so the vector must not grow or be reordered later.
const std::vector<EngineClass>& engine_classes() {
  static const std::vector<EngineClass> classes = {
      {"Object", "", [] { return new Object; }},
      {"RefCounted", "Object", [] { return new RefCounted; }},
      {"Node", "Object", [] { return new Node; }},
      {"Node3D", "Node", [] { return new Node3D; }},
      {"SceneTree", "Object", {}},
      {"RenderingServer", "Object", {}},
      {"InputEvent", "RefCounted", {}},
      {"InputEventKey", "InputEvent", [] { return new InputEventKey; }},
      {"InputEventMouse", "InputEvent", {}},
      {"InputEventMouseMotion", "InputEventMouse", [] { return new InputEventMouseMotion; }},
      {"InputEventMouseButton", "InputEventMouse", [] { return new InputEventMouseButton; }},
      {"Viewport", "Node", {}},
      {"Camera3D", "Node3D", [] { return new Camera3D; }},
      {"RenderingDevice", "Object", {}},
      {"Resource", "RefCounted", {}},
      {"Texture2D", "Resource", {}},
      {"Image", "Resource", [] { return new Image; }},
      {"Texture2DRD", "Texture2D", [] { return new Texture2DRD; }},
      {"RDTextureFormat", "RefCounted", [] { return new RDTextureFormat; }},
      {"RDTextureView", "RefCounted", [] { return new RDTextureView; }},
      {"ImageTexture", "Texture2D", [] { return new ImageTexture; }},
      {"Shader", "Resource", [] { return new Shader; }},
      {"Material", "Resource", {}},
      {"ShaderMaterial", "Material", [] { return new ShaderMaterial; }},
      {"Mesh", "Resource", {}},
      {"QuadMesh", "Mesh", [] { return new QuadMesh; }},
      {"PlaneMesh", "Mesh", [] { return new PlaneMesh; }},
      {"CanvasLayer", "Node", [] { return new CanvasLayer; }},
      {"CanvasItem", "Node", {}},
      {"Control", "CanvasItem", {}},
      {"TextureRect", "Control", [] { return new TextureRect; }},
      {"GeometryInstance3D", "Node3D", {}},
      {"MeshInstance3D", "GeometryInstance3D", [] { return new MeshInstance3D; }},
      {"ArrayMesh", "Mesh", [] { return new ArrayMesh; }},
      {"Light3D", "Node3D", {}},
      {"OmniLight3D", "Light3D", [] { return new OmniLight3D; }},
      // The entity registry's scene: overlay, bodies and shapes (scene3d.hpp).
      {"ImmediateMesh", "Mesh", [] { return new ImmediateMesh; }},
      {"BaseMaterial3D", "Material", {}},
      {"StandardMaterial3D", "BaseMaterial3D", [] { return new StandardMaterial3D; }},
      {"Label3D", "GeometryInstance3D", [] { return new Label3D; }},
      {"RichTextLabel", "Control", [] { return new RichTextLabel; }},
      {"Label", "Control", [] { return new Label; }},
      {"Shape3D", "Resource", {}},
      {"BoxShape3D", "Shape3D", [] { return new BoxShape3D; }},
      {"SphereShape3D", "Shape3D", [] { return new SphereShape3D; }},
      {"CylinderShape3D", "Shape3D", [] { return new CylinderShape3D; }},
      {"CapsuleShape3D", "Shape3D", [] { return new CapsuleShape3D; }},
      {"ConvexPolygonShape3D", "Shape3D", [] { return new ConvexPolygonShape3D; }},
      {"ConcavePolygonShape3D", "Shape3D", [] { return new ConcavePolygonShape3D; }},
      {"CollisionShape3D", "Node3D", [] { return new CollisionShape3D; }},
      {"CollisionObject3D", "Node3D", {}},
      {"PhysicsBody3D", "CollisionObject3D", {}},
      {"StaticBody3D", "PhysicsBody3D", [] { return new StaticBody3D; }},
      {"RigidBody3D", "PhysicsBody3D", [] { return new RigidBody3D; }},
      {"CharacterBody3D", "PhysicsBody3D", [] { return new CharacterBody3D; }},
      {"Area3D", "CollisionObject3D", [] { return new Area3D; }},
  };
  return classes;
}

// The engine's classes by name, made once (class checks run per node and frame).
const EngineClass* find_engine_class(const String& name) {
  static const auto* by_name = [] {
    auto* map = new std::unordered_map<std::string, const EngineClass*>;
    // emplace keeps the first entry if a name were listed twice.
    for (auto& c : engine_classes()) map->emplace(c.name, &c);
    return map;
  }();
  auto found = by_name->find(name.utf8());
  return found == by_name->end() ? nullptr : found->second;
}

// Entries sit behind unique_ptr so that a pointer from get_extension_class survives growth of the
// vector; it dies only when that class is unregistered. The list itself is never destroyed, so it
// is still there during static destruction.
std::vector<std::unique_ptr<ExtensionClass>>& extension_classes() {
  static auto* classes = new std::vector<std::unique_ptr<ExtensionClass>>;
  return *classes;
}

// Callers pass their own __func__, since taken here it would read "report"; file and line are
// those of this function for every message.
void report(const char* function, const String& text) { engine_error_print(function, __FILE__, __LINE__, text); }

}  // namespace

// Searches this class's own methods only, not its parent's, and the first match wins. The result
// points into `methods`, so it must not be kept across changes to that container.
const MethodInfo* ExtensionClass::find_method(const StringName& method) const {
  for (auto& m : methods)
    if (m.name == method.str()) return &m;
  return nullptr;
}

// Asks the extension once per virtual name and remembers the answer. A null handler is cached as
// well, so a virtual the class doesn't implement costs only a lookup from then on, and one that
// appears later would not be noticed.
GDExtensionClassCallVirtual ExtensionClass::get_virtual(const char* virtual_name) {
  auto found = virtual_cache.find(virtual_name);
  if (found != virtual_cache.end()) return found->second;
  GDExtensionClassCallVirtual handler = nullptr;
  if (info.get_virtual_func)
    handler = info.get_virtual_func(info.class_userdata, virtual_name, engine_virtual_hash(virtual_name));
  virtual_cache.emplace(virtual_name, handler);
  return handler;
}

// Gives the hash handed to the extension along with a virtual's name: "_process" gives 373806689,
// and a name outside the table gives 0. A new virtual that needs a real hash has to be added here.
uint32_t engine_virtual_hash(const char* name) {
  // The hashes of the engine's API description for the virtuals it calls.
  static const std::pair<const char*, uint32_t> table[] = {
      {"_ready", 3218959716u},           {"_enter_tree", 3218959716u},          {"_exit_tree", 3218959716u},
      {"_process", 373806689u},          {"_physics_process", 373806689u},      {"_input", 3754044979u},
      {"_unhandled_input", 3754044979u}, {"_unhandled_key_input", 3754044979u}, {"_shortcut_input", 3754044979u},
  };
  // Compares text with strcmp, as equal names may have different addresses.
  for (auto& [n, h] : table)
    if (std::strcmp(n, name) == 0) return h;
  return 0;
}

bool ClassDB::class_exists(const String& name) { return find_engine_class(name) || get_extension_class(name); }

// An unknown class gives "", the same answer as Object, so callers can't tell the two apart from
// this result.
String ClassDB::get_parent_class(const String& name) {
  if (auto* e = get_extension_class(name)) return e->parent;
  if (auto* c = find_engine_class(name)) return c->parent;
  return "";
}

// A class counts as its own ancestor. For "Camera3D" and "Node" the walk goes Camera3D, Node3D,
// Node and returns true; for "Camera3D" and "Resource" it runs on through Object to "" and returns
// false. An empty name is false at once.
bool ClassDB::is_parent_class(const String& name, const String& ancestor) {
  String at = name;
  while (!at.is_empty()) {
    if (at == ancestor) return true;
    at = get_parent_class(at);
  }
  return false;
}

// Looks at engine classes only, so an extension class name is refused here. The object comes from
// new and no pointer to it is kept, which leaves its lifetime to the caller.
Object* ClassDB::construct_engine_object(const String& name) {
  const EngineClass* c = find_engine_class(name);
  if (!c || !c->construct) {
    report(__func__, "Class '" + name + "' can't be constructed.");
    return nullptr;
  }
  return c->construct();
}

Object* ClassDB::instantiate(const String& name) {
  if (ExtensionClass* e = get_extension_class(name)) {
    // Tested before the callback is touched, because create_instance_func may be null for a class
    // without instances.
    if (e->info.is_abstract || e->info.is_virtual || !e->info.create_instance_func) {
      report(__func__, "Class '" + name + "' or its base class cannot be instantiated.");
      return nullptr;
    }
    // The callback returns void*, so it must hand back exactly an Object pointer for this cast to
    // be valid. The true asks it to send the post-initialize notification.
    return static_cast<Object*>(e->info.create_instance_func(e->info.class_userdata, true));
  }
  // Separates an unknown name from a known class that can't be constructed; the latter is reported
  // by construct_engine_object.
  if (!find_engine_class(name)) {
    report(__func__, "Cannot get class '" + name + "'.");
    return nullptr;
  }
  return construct_engine_object(name);
}

ExtensionClass* ClassDB::get_extension_class(const String& name) {
  for (auto& c : extension_classes())
    if (c->name == name) return c.get();
  return nullptr;
}

std::vector<String> ClassDB::get_extension_class_list() {
  std::vector<String> out;
  for (auto& c : extension_classes()) out.push_back(c->name);
  return out;
}

// Calls a static method without an instance. Only methods registered on `klass` itself are found,
// and `error` may be null when the caller doesn't need the outcome.
Variant ClassDB::class_call_static(const String& klass, const StringName& method, const std::vector<Variant>& args,
                                   GDExtensionCallError* error) {
  GDExtensionCallError local{};
  GDExtensionCallError& err = error ? *error : local;
  // Cleared first, so a reused error record doesn't carry over an earlier failure.
  err = {GDEXTENSION_CALL_OK, 0, 0};
  ExtensionClass* e = get_extension_class(klass);
  const MethodInfo* info = e ? e->find_method(method) : nullptr;
  // With flags 33 (normal 1 plus static 32) the test passes; with flags 1 the method exists but is
  // refused, since it would be run with a null instance.
  if (!info || !(info->flags & GDEXTENSION_METHOD_FLAG_STATIC)) {
    err.error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    report(__func__, "Invalid call. Nonexistent static function '" + method.str() + "' in class '" + klass + "'.");
    return Variant();
  }
  std::vector<const void*> pointers;
  // These point into `args`, which stays alive and unchanged for the length of the call.
  for (auto& a : args) pointers.push_back(&a);
  Variant result;
  // The argument count and types are passed on unchecked. Whatever the callee writes to err
  // reaches the caller alongside the result.
  info->call(info->userdata, nullptr, pointers.data(), int64_t(pointers.size()), &result, &err);
  return result;
}

void ClassDB::register_extension_class(void* library, const String& name, const String& parent,
                                       const GDExtensionClassCreationInfo& info, int level) {
  // Covers engine names too, so an extension can't replace a built-in class.
  if (class_exists(name)) {
    report(__func__, "Class '" + name + "' is already registered.");
    return;
  }
  if (!class_exists(parent)) {
    report(__func__, "Parent class '" + parent + "' of '" + name + "' does not exist.");
    return;
  }
  auto c = std::make_unique<ExtensionClass>();
  c->name = name;
  c->parent = parent;
  // Copies the record but not what class_userdata points to, which has to stay valid while the
  // class is registered.
  c->info = info;
  c->library = library;
  c->level = level;
  extension_classes().push_back(std::move(c));
}

void ClassDB::unregister_extension_class(void* library, const String& name) {
  auto& list = extension_classes();
  // The library must match as well as the name, so one library can't remove another's class.
  auto it = std::find_if(list.begin(), list.end(), [&](auto& c) { return c->name == name && c->library == library; });
  if (it == list.end()) {
    report(__func__, "Class '" + name + "' is not registered by this library.");
    return;
  }
  // Destroys the entry, ending pointers from get_extension_class and find_method. Unregister
  // derived classes first, as their parent chain would otherwise stop at this name.
  list.erase(it);
}

}  // namespace godot
