// The root of the engine class wrappers, and Ref<T>.
//
// An engine object is seen through one wrapper: a C++ object of the most
// derived class the binding generates for it, holding the object's pointer
// (`_owner`). The engine keeps the wrapper as the object's instance binding
// for this library, so every engine answer naming the object finds the same
// wrapper, and the engine deletes it when the object goes. `new Node3D` makes
// a new engine object with its wrapper; engine objects handed back by the
// engine get theirs on first sight.
//
// An object of one of the library's own classes also carries the library's
// own part (binding.hpp); its wrapper points to that part.
//
// A script may free an object in the middle of one of the library's calls
// (from a signal's handler, a logger, a translation, a notification the call
// set off). What goes with it of the library's (its wrapper, its own part) is
// kept until the library's outermost call from the engine returns
// (EngineCall): the code that was running touches nothing freed, whatever it
// does next. A wrapper so kept has no object (`_owner` null, gone()): every
// engine call on it, or with it as an argument, does nothing and answers the
// empty value, so that a call ends at its next step (binding.hpp's call_out
// answers false) without ever reaching freed memory.
#pragma once

#include <type_traits>
#include <utility>

#include "gdextension_interface.h"
#include "godot/variant.hpp"

namespace godot {

class Wrapped;

namespace detail {

// One call from the engine into the library (a method, an engine callback, a
// callable of the library's): counted on the engine's main thread, where
// what the engine frees of the library's meanwhile is kept until the
// outermost one returns. Calls on other threads count nothing.
class EngineCall {
 public:
  EngineCall() noexcept;
  ~EngineCall();
  EngineCall(const EngineCall&) = delete;
  EngineCall& operator=(const EngineCall&) = delete;

 private:
  bool counted_;
};

// While it lasts, the main thread runs as outside every call of the
// library's: for a test runner that hands the thread to its cases from
// inside one of its own calls, where the cases stand for a game's scripts,
// which run between the library's calls.
class OutsideCalls {
 public:
  OutsideCalls() noexcept;
  ~OutsideCalls();
  OutsideCalls(const OutsideCalls&) = delete;
  OutsideCalls& operator=(const OutsideCalls&) = delete;

 private:
  int depth_;
};

// Keeps `thing` until the outermost EngineCall of the main thread returns,
// then hands it to `release`; false (nothing kept) when none runs here, so
// that the caller releases it at once.
bool keep_until_calls_return(void* thing, void (*release)(void*));

// Asks a wrapper's constructor for a new engine object of the class.
struct NewObject {
  const char* class_name;
};
// Asks a wrapper's constructor to wrap an existing engine object.
struct Existing {
  GDExtensionObjectPtr owner;
};

template <class T>
Wrapped* wrap(GDExtensionObjectPtr owner) {
  return new T(Existing{owner});
}

// The generated classes, most derived first (wrapper_kinds.cpp).
struct WrapperKind {
  const char* name;
  Wrapped* (*make)(GDExtensionObjectPtr owner);
};
extern const WrapperKind WRAPPER_KINDS[];
extern const size_t WRAPPER_KIND_COUNT;

// The wrapper of an engine object (null for null).
Wrapped* wrapper(GDExtensionObjectPtr owner);
template <class T>
T* wrapper_of(GDExtensionObjectPtr owner) {
  return dynamic_cast<T*>(wrapper(owner));
}
Wrapped* singleton_wrapper(const char* name);
template <class T>
T* singleton(const char* name) {
  static T* const wrapper = dynamic_cast<T*>(singleton_wrapper(name));
  return wrapper;
}

// The counting of a RefCounted object's references.
bool ref_init(Wrapped* object);
void ref_reference(Wrapped* object);
void ref_unreference(Wrapped* object);  // frees the object with its last reference

template <class T>
T from_variant(const Variant& value) {
  if constexpr (std::is_enum_v<T>)
    return T(int64_t(value));
  else
    return T(value);
}

}  // namespace detail

class Wrapped {
 public:
  Wrapped(const Wrapped&) = delete;
  Wrapped& operator=(const Wrapped&) = delete;
  virtual ~Wrapped() = default;

  // The engine object.
  GDExtensionObjectPtr _owner = nullptr;

  // The library's own part of the object (an ExtensionInstance), or null.
  void* _get_extension_instance() const { return extension_; }
  void _set_extension_instance(void* instance) { extension_ = instance; }

  // Frees any object, as the engine's free: its own part first, then the
  // object and this wrapper.
  static void free_object(Wrapped* object);

 protected:
  explicit Wrapped(detail::NewObject tag);
  explicit Wrapped(detail::Existing tag) : _owner(tag.owner) {}

 private:
  void* extension_ = nullptr;
};

namespace detail {
inline GDExtensionObjectPtr owner_of(const Wrapped* object) { return object ? object->_owner : nullptr; }
// Whether `object` is a wrapper whose object the engine freed (kept until the
// library's call returns): an engine call on it, or with it, does nothing.
inline bool gone(const Wrapped* object) { return object && !object->_owner; }
}  // namespace detail

// A counted reference to a RefCounted object.
template <class T>
class Ref {
 public:
  Ref() = default;
  Ref(T* object) { reset(object); }
  Ref(const Ref& other) : ptr_(other.ptr_) {
    if (ptr_) detail::ref_reference(ptr_);
  }
  template <class U, class = std::enable_if_t<std::is_base_of_v<T, U>>>
  Ref(const Ref<U>& other) : Ref(other.ptr()) {}
  Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  Ref& operator=(const Ref& other) {
    if (this != &other) reset(other.ptr_);
    return *this;
  }
  Ref& operator=(Ref&& other) noexcept {
    if (this != &other) {
      reset(nullptr);
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ~Ref() { reset(nullptr); }

  // Takes over the one reference the engine handed back with the object.
  static Ref adopt(T* object) {
    Ref ref;
    ref.ptr_ = object;
    return ref;
  }
  template <class... A>
  static Ref make(A&&... args) {
    return Ref(new T(std::forward<A>(args)...));
  }
  void reset(T* object) {
    if (object && !detail::ref_init(object)) object = nullptr;
    T* old = std::exchange(ptr_, object);
    if (old) detail::ref_unreference(old);
  }
  T* ptr() const { return ptr_; }
  T* operator->() const { return ptr_; }
  bool is_valid() const { return ptr_ != nullptr; }
  bool is_null() const { return ptr_ == nullptr; }

 private:
  T* ptr_ = nullptr;
};

namespace detail {
template <class T>
GDExtensionObjectPtr owner_of(const Ref<T>& ref) {
  return ref.is_valid() ? ref->_owner : nullptr;
}
template <class T>
bool gone(const Ref<T>& ref) {
  return gone(ref.ptr());
}
}  // namespace detail

}  // namespace godot
