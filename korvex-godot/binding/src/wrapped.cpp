// Wrappers of engine objects: the instance binding that gives each engine
// object its one wrapper, new objects, freeing, singletons and the counting
// of references; and the library's calls from the engine, until whose end
// what the engine frees of the library's is kept.
#include "godot/wrapped.hpp"

#include <memory>
#include <utility>
#include <vector>

#include "godot/gen/classes.hpp"
#include "godot/interface.hpp"
#include "godot/object.hpp"

namespace godot {

using detail::gde;

namespace {

// The library's calls from the engine now running on the main thread, and
// what was freed meanwhile, to release when the outermost returns.
struct Calls {
  int depth = 0;
  bool releasing = false;
  std::vector<std::pair<void*, void (*)(void*)>> kept;
};

Calls& calls() {
  static Calls c;
  return c;
}

// Releases what was kept; what a release frees in its turn (an own part's
// last steps may free nodes) is released in the same loop.
void release_kept(Calls& c) {
  if (c.releasing) return;
  c.releasing = true;
  while (!c.kept.empty()) {
    std::vector<std::pair<void*, void (*)(void*)>> batch;
    batch.swap(c.kept);
    for (auto& [thing, release] : batch) release(thing);
  }
  c.releasing = false;
}

void delete_wrapper(void* wrapper) { delete static_cast<Wrapped*>(wrapper); }

// The engine's tag of each generated class, in WRAPPER_KINDS order, found once.
void* class_tag(size_t kind) {
  static std::unique_ptr<void*[]> tags(new void*[detail::WRAPPER_KIND_COUNT]());
  if (!tags[kind]) tags[kind] = gde().classdb_get_class_tag(StringName(detail::WRAPPER_KINDS[kind].name)._native_ptr());
  return tags[kind];
}

// A wrapper of the most derived generated class the object is one of.
void* create_binding(void*, void* instance) {
  for (size_t kind = 0; kind < detail::WRAPPER_KIND_COUNT; ++kind) {
    void* tag = class_tag(kind);
    if (tag && gde().object_cast_to(instance, tag)) return detail::WRAPPER_KINDS[kind].make(instance);
  }
  return nullptr;
}

// The object goes: so does its wrapper, once the library's calls that may
// still hold it returned.
void free_binding(void*, void*, void* binding) {
  auto* wrapper = static_cast<Wrapped*>(binding);
  wrapper->_owner = nullptr;
  if (!detail::keep_until_calls_return(wrapper, &delete_wrapper)) delete wrapper;
}

// A wrapper holds no reference: the object may go whenever the engine's count says so.
GDExtensionBool reference_binding(void*, void*, GDExtensionBool) { return true; }

const GDExtensionInstanceBindingCallbacks BINDING_CALLBACKS = {&create_binding, &free_binding, &reference_binding};

}  // namespace

// The engine's constructor for extensions leaves out the object's
// post-initialization (for an extension class to set its own part first);
// an engine class made here gets it at once, as the engine's own objects do:
// without it a Control, for one, has no theme data and crashes on its first
// layout call.
Wrapped::Wrapped(detail::NewObject tag) {
  _owner = gde().classdb_construct_object2(StringName(tag.class_name)._native_ptr());
  if (!_owner) return;
  gde().object_set_instance_binding(_owner, gde().library, this, &BINDING_CALLBACKS);
  static const GDExtensionMethodBindPtr notification = detail::method_bind("Object", "notification", 4023243586u);
  const int64_t what = Object::NOTIFICATION_POSTINITIALIZE;
  const GDExtensionBool reversed = false;
  const GDExtensionConstTypePtr args[] = {&what, &reversed};
  detail::ptrcall(notification, _owner, args, nullptr);
}

void Wrapped::free_object(Wrapped* object) {
  if (object && object->_owner) gde().object_destroy(object->_owner);
}

namespace detail {

EngineCall::EngineCall() noexcept : counted_(is_main_thread()) {
  if (counted_) ++calls().depth;
}

EngineCall::~EngineCall() {
  if (!counted_) return;
  Calls& c = calls();
  if (--c.depth == 0) release_kept(c);
}

OutsideCalls::OutsideCalls() noexcept : depth_(std::exchange(calls().depth, 0)) {}

OutsideCalls::~OutsideCalls() { calls().depth = depth_; }

bool keep_until_calls_return(void* thing, void (*release)(void*)) {
  Calls& c = calls();
  if ((c.depth == 0 && !c.releasing) || !is_main_thread()) return false;
  c.kept.emplace_back(thing, release);
  return true;
}

Wrapped* wrapper(GDExtensionObjectPtr owner) {
  if (!owner) return nullptr;
  return static_cast<Wrapped*>(gde().object_get_instance_binding(owner, gde().library, &BINDING_CALLBACKS));
}

Wrapped* singleton_wrapper(const char* name) {
  return wrapper(gde().global_get_singleton(StringName(name)._native_ptr()));
}

bool ref_init(Wrapped* object) { return static_cast<RefCounted*>(object)->init_ref(); }

void ref_reference(Wrapped* object) { static_cast<RefCounted*>(object)->reference(); }

void ref_unreference(Wrapped* object) {
  if (static_cast<RefCounted*>(object)->unreference()) gde().object_destroy(object->_owner);
}

}  // namespace detail

Object* ObjectDB::get_instance(ObjectID id) {
  return dynamic_cast<Object*>(detail::wrapper(gde().object_get_instance_from_id(id)));
}

bool ObjectDB::is_instance_id_valid(ObjectID id) { return id != 0 && gde().object_get_instance_from_id(id) != nullptr; }

}  // namespace godot
