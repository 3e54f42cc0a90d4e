// Object, RefCounted, Ref<T>, Callable and signals of the stand-in engine.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "godot/variant.hpp"
#include "godot_standin/extension_interface.h"

namespace godot {

struct ExtensionClass;

enum Error { OK = 0, FAILED = 1, ERR_INVALID_PARAMETER = 31, ERR_DOES_NOT_EXIST = 33, ERR_ALREADY_IN_USE = 22 };

// Declares an engine class of the stand-in: its name and parent for ClassDB.
#define GDSTANDIN_CLASS(m_class, m_parent)                                              \
 public:                                                                                \
  static const char* get_class_static() { return #m_class; }                            \
  static const char* get_parent_class_static() { return m_parent::get_class_static(); } \
  const char* _engine_class() const override { return #m_class; }                       \
                                                                                        \
 private:

// A method bound to an object, or a plain function (for tests and engine code).
class Callable {
 public:
  using Function = std::function<Variant(const std::vector<Variant>&)>;
  Callable() = default;
  Callable(const Object* object, const StringName& method);
  // A custom callable; two custom callables are equal when they share `tag`.
  static Callable from_function(Function function, uint64_t tag);

  Object* get_object() const;
  ObjectID get_object_id() const { return object_; }
  const StringName& get_method() const { return method_; }
  bool is_valid() const;
  // Calls it; the engine reports a failed call on the error output.
  Variant callv(const std::vector<Variant>& args) const;
  bool operator==(const Callable& other) const;

 private:
  ObjectID object_ = 0;
  StringName method_;
  std::shared_ptr<Function> function_;
  uint64_t tag_ = 0;
};

class Object {
 public:
  static const char* get_class_static() { return "Object"; }
  virtual const char* _engine_class() const { return "Object"; }

  Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object();

  // The class name: the extension class when the object carries one.
  String get_class() const;
  bool is_class(const String& name) const;
  // The same for a class name the caller holds as text (the casts' form, which
  // runs per node and frame and so makes no String).
  bool is_class(const char* name) const;
  ObjectID get_instance_id() const { return id_; }

  // Signals.
  Error connect(const StringName& signal, const Callable& callable, uint32_t flags = 0);
  void disconnect(const StringName& signal, const Callable& callable);
  bool is_connected(const StringName& signal, const Callable& callable) const;
  bool has_signal(const StringName& signal) const;
  Error emit_signalv(const StringName& signal, const std::vector<Variant>& args);
  template <class... Args>
  Error emit_signal(const StringName& signal, const Args&... args) {
    return emit_signalv(signal, std::vector<Variant>{Variant(args)...});
  }
  void add_user_signal(const StringName& signal) { user_signals_.push_back(signal); }

  // Calls a method by name with Variants, as a script would; failures are
  // reported on the engine's error output (by the engine when the method does
  // not exist, by the binding otherwise) and give nil.
  Variant callv(const StringName& method, const std::vector<Variant>& args, GDExtensionCallError* error = nullptr);
  template <class... Args>
  Variant call(const StringName& method, const Args&... args) {
    return callv(method, std::vector<Variant>{Variant(args)...});
  }
  bool has_method(const StringName& method) const;
  // Properties by name through their getter and setter.
  Variant get(const StringName& property) const;
  void set(const StringName& property, const Variant& value);

  // Notifications the engine sends; node classes add theirs.
  enum { NOTIFICATION_POSTINITIALIZE = 0, NOTIFICATION_PREDELETE = 1 };
  virtual void notification(int what) { (void)what; }

  // Metadata: named values any object carries (as the engine's set_meta,
  // has_meta, get_meta).
  void set_meta(const StringName& name, const Variant& value) { meta_[name] = value; }
  bool has_meta(const StringName& name) const { return meta_.count(name) != 0; }
  Variant get_meta(const StringName& name, const Variant& fallback = Variant()) const {
    auto found = meta_.find(name);
    return found == meta_.end() ? fallback : found->second;
  }
  void remove_meta(const StringName& name) { meta_.erase(name); }

  // Extension support.
  void _set_extension(ExtensionClass* klass, void* instance) {
    extension_ = klass;
    instance_ = instance;
  }
  ExtensionClass* _get_extension() const { return extension_; }
  void* _get_extension_instance() const { return instance_; }
  // Calls an engine virtual (by name) on the extension instance, if the class
  // answers it. Returns whether a handler ran.
  bool _call_virtual(const char* name, const void* const* args, void* ret);

  // Frees any object: releases the extension instance first, then the object.
  static void free_object(Object* object);

 private:
  struct Connection {
    Callable callable;
    uint32_t flags;
  };
  ObjectID id_;
  ExtensionClass* extension_ = nullptr;
  void* instance_ = nullptr;
  std::map<StringName, std::vector<Connection>> connections_;
  std::vector<StringName> user_signals_;
  std::map<StringName, Variant> meta_;
};

class RefCounted : public Object {
  GDSTANDIN_CLASS(RefCounted, Object)
 public:
  void reference() { refs_.fetch_add(1); }
  // Drops a reference; true when it was the last one.
  bool unreference() { return refs_.fetch_sub(1) == 1; }
  int get_reference_count() const { return refs_.load(); }

 private:
  std::atomic<int> refs_{0};
};

// A counted reference to a RefCounted object.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* object) { reset(object); }
  Ref(const Ref& other) { reset(other.ptr_); }
  Ref& operator=(const Ref& other) {
    if (this != &other) reset(other.ptr_);
    return *this;
  }
  ~Ref() { reset(nullptr); }
  template <class... A>
  static Ref make(A&&... args) {
    return Ref(new T(std::forward<A>(args)...));
  }
  void reset(T* object) {
    if (object) object->reference();
    if (ptr_ && ptr_->unreference()) Object::free_object(ptr_);
    ptr_ = object;
  }
  T* ptr() const { return ptr_; }
  T* operator->() const { return ptr_; }
  bool is_valid() const { return ptr_ != nullptr; }
  bool is_null() const { return ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

// Live objects by id.
namespace ObjectDB {
Object* get_instance(ObjectID id);
size_t object_count();
}  // namespace ObjectDB

template <class T>
T* Object_cast(Object* object) {
  return object && object->is_class(T::get_class_static()) ? static_cast<T*>(object) : nullptr;
}

}  // namespace godot
