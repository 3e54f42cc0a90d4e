/*
 * Gives each object a process-wide id and routes method calls, properties and signals to it. An
 * Object registers itself under a fresh id when constructed and leaves the registry when
 * destroyed, so holders of an id find null for a dead object instead of a stale pointer. A
 * Callable keeps such an id and looks it up at call time, and emitting a signal runs the callables
 * that connect stored under its name. Calls by name end in Object::callv, which finds the method
 * in the extension's class description and runs it on the attached instance.
 */
#include "godot/object.hpp"

#include <mutex>
#include <unordered_map>

#include "godot/class_db.hpp"
#include "godot/engine.hpp"
#include "godot/output.hpp"

namespace godot {

// ---- ObjectDB ----

namespace {
// Ids count up from 1, so 0 is never registered and can stand for "no object". The mutex guards
// the map and the counter together.
struct ObjectRegistry {
  std::mutex mutex;
  std::unordered_map<ObjectID, Object*> objects;
  ObjectID next = 1;
};
// Never deleted, so an Object destroyed during static destruction still finds a working mutex and
// map.
ObjectRegistry& registry() {
  static auto* r = new ObjectRegistry;  // lives for the whole process
  return *r;
}
}  // namespace

// The lock covers only the lookup; the returned pointer does not keep the object alive.
Object* ObjectDB::get_instance(ObjectID id) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.objects.find(id);
  return found == r.objects.end() ? nullptr : found->second;
}

size_t ObjectDB::object_count() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  return r.objects.size();
}

// ---- Callable ----

Callable::Callable(const Object* object, const StringName& method)
    : object_(object ? object->get_instance_id() : 0), method_(method) {}

// The tag is the function's identity in operator==, because std::function objects cannot be
// compared with each other.
Callable Callable::from_function(Function function, uint64_t tag) {
  Callable c;
  c.function_ = std::make_shared<Function>(std::move(function));
  c.tag_ = tag;
  return c;
}

Object* Callable::get_object() const { return ObjectDB::get_instance(object_); }
// A wrapped function is valid whatever happens to objects. Otherwise only the object's life is
// checked, not whether it has the method.
bool Callable::is_valid() const { return function_ || get_object() != nullptr; }

Variant Callable::callv(const std::vector<Variant>& args) const {
  if (function_) return (*function_)(args);
  Object* object = get_object();
  if (!object) {
    engine_error_print(__func__, __FILE__, __LINE__,
                       "Attempt to call method '" + method_.str() + "' on a freed object.");
    return Variant();
  }
  return object->callv(method_, args);
}

bool Callable::operator==(const Callable& other) const {
  // If either side wraps a function, both must, and the tags decide: two different functions made
  // with tag 7 compare equal.
  if (function_ || other.function_) return function_ && other.function_ && tag_ == other.tag_;
  return object_ == other.object_ && method_ == other.method_;
}

// ---- Object ----

Object::Object() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Ids are not reused after a destruction, so an old id cannot find a newer object at the same
  // address.
  id_ = r.next++;
  r.objects.emplace(id_, this);
}

Object::~Object() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // The base destructor runs last, so the id still resolves while derived destructors run.
  r.objects.erase(id_);
}

String Object::get_class() const { return extension_ ? extension_->name : String(_engine_class()); }

bool Object::is_class(const String& name) const {
  if (extension_ && extension_->name == name) return true;
  return ClassDB::engine_class_is(_engine_class(), name.utf8());
}

bool Object::is_class(const char* name) const {
  if (extension_ && extension_->name.utf8() == name) return true;
  return ClassDB::engine_class_is(_engine_class(), name);
}

// Looks at signals added to this one object, then at those its extension class declares, then at
// two built-in names.
bool Object::has_signal(const StringName& signal) const {
  for (auto& s : user_signals_)
    if (s == signal) return true;
  if (extension_)
    for (auto& s : extension_->signals)
      if (s.name == signal.str()) return true;
  // Engine classes' own signals.
  String klass = _engine_class();
  // This name needs exactly the RenderingServer class, while "ready" below is accepted for
  // whatever is_class counts as a Node.
  if (signal.str() == "frame_post_draw" && klass == "RenderingServer") return true;
  if (signal.str() == "ready" && is_class("Node")) return true;
  return false;
}

Error Object::connect(const StringName& signal, const Callable& callable, uint32_t flags) {
  if (!has_signal(signal)) {
    engine_error_print(
        __func__, __FILE__, __LINE__,
        "In Object of type '" + get_class() + "': Attempt to connect nonexistent signal '" + signal.str() + "'.");
    return ERR_INVALID_PARAMETER;
  }
  // Creates the list on the first connection. The signal check comes first, so an unknown name
  // leaves no entry behind.
  auto& list = connections_[signal];
  for (auto& c : list)
    if (c.callable == callable) {
      engine_error_print(__func__, __FILE__, __LINE__,
                         "Signal '" + signal.str() + "' is already connected to the callable.");
      return ERR_INVALID_PARAMETER;
    }
  list.push_back({callable, flags});
  return OK;
}

// Removing one match is enough, since connect refuses duplicates. The error is reached both when
// the signal has no list and when the callable is not in it.
void Object::disconnect(const StringName& signal, const Callable& callable) {
  auto found = connections_.find(signal);
  if (found != connections_.end()) {
    auto& list = found->second;
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->callable == callable) {
        list.erase(it);
        return;
      }
  }
  engine_error_print(__func__, __FILE__, __LINE__,
                     "Attempt to disconnect a nonexistent connection from '" + signal.str() + "'.");
}

bool Object::is_connected(const StringName& signal, const Callable& callable) const {
  auto found = connections_.find(signal);
  if (found == connections_.end()) return false;
  for (auto& c : found->second)
    if (c.callable == callable) return true;
  return false;
}

Error Object::emit_signalv(const StringName& signal, const std::vector<Variant>& args) {
  if (!has_signal(signal)) {
    engine_error_print(__func__, __FILE__, __LINE__,
                       "Can't emit non-existing signal '" + signal.str() + "' of " + get_class() + ".");
    return ERR_DOES_NOT_EXIST;
  }
  auto found = connections_.find(signal);
  if (found == connections_.end()) return OK;
  // Handlers may connect or disconnect while the signal runs.
  std::vector<Connection> list = found->second;
  // The loop walks the copy, so a handler connected during the emission waits for the next one,
  // and one disconnected meanwhile still runs. Checking is_valid just before each call skips a
  // target freed by an earlier handler without printing an error.
  for (auto& c : list)
    if (c.callable.is_valid()) c.callable.callv(args);
  return OK;
}

bool Object::has_method(const StringName& method) const {
  return extension_ && extension_->find_method(method) != nullptr;
}

Variant Object::callv(const StringName& method, const std::vector<Variant>& args, GDExtensionCallError* error) {
  GDExtensionCallError local{};
  GDExtensionCallError& err = error ? *error : local;
  // Reset first, so a reused error struct does not carry an earlier failure into this call.
  err = {GDEXTENSION_CALL_OK, 0, 0};
  const MethodInfo* info = extension_ ? extension_->find_method(method) : nullptr;
  if (!info) {
    err.error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    engine_error_print(__func__, __FILE__, __LINE__,
                       "Invalid call. Nonexistent function '" + method.str() + "' in base '" + get_class() + "'.");
    return Variant();
  }
  std::vector<const void*> pointers;
  // The native function receives the addresses of the caller's arguments, not copies.
  for (auto& a : args) pointers.push_back(&a);
  Variant result;
  // A static method has no object to work on, so it gets null in place of the instance.
  void* instance = (info->flags & GDEXTENSION_METHOD_FLAG_STATIC) ? nullptr : instance_;
  info->call(info->userdata, instance, pointers.data(), int64_t(pointers.size()), &result, &err);
  return result;
}

// A property is read by calling its getter by name without arguments; callv is not const, hence
// the cast.
Variant Object::get(const StringName& property) const {
  if (extension_)
    for (auto& p : extension_->properties)
      if (p.info.name == property.str()) return const_cast<Object*>(this)->callv(StringName(p.getter), {});
  engine_error_print(__func__, __FILE__, __LINE__, "No property '" + property.str() + "' in " + get_class() + ".");
  return Variant();
}

void Object::set(const StringName& property, const Variant& value) {
  if (extension_)
    for (auto& p : extension_->properties)
      if (p.info.name == property.str()) {
        callv(StringName(p.setter), {value});
        return;
      }
  engine_error_print(__func__, __FILE__, __LINE__, "No property '" + property.str() + "' in " + get_class() + ".");
}

// Returns true only when a handler ran; on false, ret has not been touched.
bool Object::_call_virtual(const char* name, const void* const* args, void* ret) {
  if (!extension_ || !instance_) return false;
  // Classes marked as runtime do not run their virtuals inside the editor.
  if (extension_->info.is_runtime && is_editor_hint()) return false;
  GDExtensionClassCallVirtual handler = extension_->get_virtual(name);
  if (!handler) return false;
  handler(instance_, args, ret);
  return true;
}

void Object::free_object(Object* object) {
  if (!object) return;
  // Sent while the instance is still attached, so the extension can react to it.
  object->notification(NOTIFICATION_PREDELETE);
  if (object->extension_ && object->instance_ && object->extension_->info.free_instance_func) {
    void* instance = object->instance_;
    // Cleared before the free function runs, so a virtual call made during the teardown returns
    // false instead of entering the dying instance.
    object->instance_ = nullptr;
    object->extension_->info.free_instance_func(object->extension_->info.class_userdata, instance);
  }
  delete object;
}

}  // namespace godot
