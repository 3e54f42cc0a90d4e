// Variant, Array, Dictionary, the packed arrays and Callable through the
// engine's own constructors, destructors, conversions and operators (each
// looked up once), whether a value holds an object and how deep its
// containers nest; the constant keys, each made key in one list that the
// library's last de-initialization walks to free them while the engine is
// still there.
#include "godot/variant.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "godot/gen/builtins.hpp"
#include "godot/gen/classes.hpp"
#include "godot/interface.hpp"

namespace godot {

using detail::gde;

namespace {

constexpr int TYPE_COUNT = GDEXTENSION_VARIANT_TYPE_VARIANT_MAX;

// The engine's functions of one builtin type, looked up once.
struct TypeFunctions {
  explicit TypeFunctions(GDExtensionVariantType type)
      : make(detail::constructor(type, 0)), copy(detail::constructor(type, 1)), destroy(detail::destructor(type)) {}
  GDExtensionPtrConstructor make;
  GDExtensionPtrConstructor copy;
  GDExtensionPtrDestructor destroy;
};

template <GDExtensionVariantType T>
const TypeFunctions& functions() {
  static const TypeFunctions f(T);
  return f;
}

GDExtensionVariantFromTypeConstructorFunc from_type(GDExtensionVariantType type) {
  static GDExtensionVariantFromTypeConstructorFunc table[TYPE_COUNT] = {};
  if (!table[type]) table[type] = gde().get_variant_from_type_constructor(type);
  return table[type];
}

GDExtensionTypeFromVariantConstructorFunc to_type(GDExtensionVariantType type) {
  static GDExtensionTypeFromVariantConstructorFunc table[TYPE_COUNT] = {};
  if (!table[type]) table[type] = gde().get_variant_to_type_constructor(type);
  return table[type];
}

bool equal(GDExtensionVariantType type, const void* a, const void* b) {
  static GDExtensionPtrOperatorEvaluator table[TYPE_COUNT] = {};
  if (!table[type]) table[type] = gde().variant_get_ptr_operator_evaluator(GDEXTENSION_VARIANT_OP_EQUAL, type, type);
  bool result = false;
  table[type](a, b, &result);
  return result;
}

}  // namespace

// ---- Variant ----

Variant::Variant(bool value) { from(GDEXTENSION_VARIANT_TYPE_BOOL, &value); }
Variant::Variant(long long value) {
  const int64_t v = value;
  from(GDEXTENSION_VARIANT_TYPE_INT, &v);
}
Variant::Variant(double value) { from(GDEXTENSION_VARIANT_TYPE_FLOAT, &value); }
Variant::Variant(const String& value) { from(GDEXTENSION_VARIANT_TYPE_STRING, value._native_ptr()); }
Variant::Variant(const StringName& value) { from(GDEXTENSION_VARIANT_TYPE_STRING_NAME, value._native_ptr()); }
Variant::Variant(const NodePath& value) { from(GDEXTENSION_VARIANT_TYPE_NODE_PATH, value._native_ptr()); }
Variant::Variant(const Vector2& value) { from(GDEXTENSION_VARIANT_TYPE_VECTOR2, &value); }
Variant::Variant(const Vector2i& value) { from(GDEXTENSION_VARIANT_TYPE_VECTOR2I, &value); }
Variant::Variant(const Rect2& value) { from(GDEXTENSION_VARIANT_TYPE_RECT2, &value); }
Variant::Variant(const Rect2i& value) { from(GDEXTENSION_VARIANT_TYPE_RECT2I, &value); }
Variant::Variant(const Vector3& value) { from(GDEXTENSION_VARIANT_TYPE_VECTOR3, &value); }
Variant::Variant(const Quaternion& value) { from(GDEXTENSION_VARIANT_TYPE_QUATERNION, &value); }
Variant::Variant(const Basis& value) { from(GDEXTENSION_VARIANT_TYPE_BASIS, &value); }
Variant::Variant(const Transform3D& value) { from(GDEXTENSION_VARIANT_TYPE_TRANSFORM3D, &value); }
Variant::Variant(const Color& value) { from(GDEXTENSION_VARIANT_TYPE_COLOR, &value); }
Variant::Variant(const RID& value) { from(GDEXTENSION_VARIANT_TYPE_RID, &value); }
Variant::Variant(const Object* value) {
  GDExtensionObjectPtr owner = detail::owner_of(static_cast<const Wrapped*>(value));
  from(GDEXTENSION_VARIANT_TYPE_OBJECT, &owner);
}
Variant::Variant(const Callable& value) { from(GDEXTENSION_VARIANT_TYPE_CALLABLE, value._native_ptr()); }
Variant::Variant(const Dictionary& value) { from(GDEXTENSION_VARIANT_TYPE_DICTIONARY, value._native_ptr()); }
Variant::Variant(const Array& value) { from(GDEXTENSION_VARIANT_TYPE_ARRAY, value._native_ptr()); }

Variant::Variant(const Variant& other) { gde().variant_new_copy(opaque_, other.opaque_); }

Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    gde().variant_destroy(opaque_);
    gde().variant_new_copy(opaque_, other.opaque_);
  }
  return *this;
}

Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    gde().variant_destroy(opaque_);
    std::memcpy(opaque_, other.opaque_, sizeof opaque_);
    std::memset(other.opaque_, 0, sizeof opaque_);
  }
  return *this;
}

Variant::~Variant() { gde().variant_destroy(opaque_); }

void Variant::from(GDExtensionVariantType type, const void* value) {
  from_type(type)(opaque_, const_cast<void*>(value));
}

void Variant::to(GDExtensionVariantType type, void* out) const {
  // The engine constructs the value in place, as into storage that holds
  // nothing: what `out` held is destroyed first, or it would never be (an
  // empty Array or Dictionary holds an allocation of its own).
  const auto construct = [&](const Variant& value) {
    // (Types whose values own nothing, numbers and vectors, have no destructor.)
    if (const GDExtensionPtrDestructor destroy = detail::destructor(type)) destroy(out);
    to_type(type)(out, const_cast<uint8_t*>(value.opaque_));
  };
  if (GDExtensionVariantType(get_type()) == type) {
    construct(*this);
    return;
  }
  // The engine's own conversion operators, as its type_convert runs them.
  const Variant converted = gen::utility_type_convert(*this, int64_t(type));
  if (GDExtensionVariantType(converted.get_type()) == type) construct(converted);
}

Variant::Type Variant::get_type() const { return Type(gde().variant_get_type(opaque_)); }

const char* Variant::get_type_name(Type type) {
  static const char* const NAMES[TYPE_COUNT] = {"Nil",
                                                "bool",
                                                "int",
                                                "float",
                                                "String",
                                                "Vector2",
                                                "Vector2i",
                                                "Rect2",
                                                "Rect2i",
                                                "Vector3",
                                                "Vector3i",
                                                "Transform2D",
                                                "Vector4",
                                                "Vector4i",
                                                "Plane",
                                                "Quaternion",
                                                "AABB",
                                                "Basis",
                                                "Transform3D",
                                                "Projection",
                                                "Color",
                                                "StringName",
                                                "NodePath",
                                                "RID",
                                                "Object",
                                                "Callable",
                                                "Signal",
                                                "Dictionary",
                                                "Array",
                                                "PackedByteArray",
                                                "PackedInt32Array",
                                                "PackedInt64Array",
                                                "PackedFloat32Array",
                                                "PackedFloat64Array",
                                                "PackedStringArray",
                                                "PackedVector2Array",
                                                "PackedVector3Array",
                                                "PackedColorArray",
                                                "PackedVector4Array"};
  return uint32_t(type) < uint32_t(TYPE_COUNT) ? NAMES[type] : "?";
}

bool Variant::can_convert_strict(Type from, Type to) {
  return gde().variant_can_convert_strict(GDExtensionVariantType(from), GDExtensionVariantType(to));
}

#define KORVEX_VARIANT_TO(T, TYPE) \
  Variant::operator T() const {    \
    T out{};                       \
    to(TYPE, &out);                \
    return out;                    \
  }
KORVEX_VARIANT_TO(bool, GDEXTENSION_VARIANT_TYPE_BOOL)
KORVEX_VARIANT_TO(int64_t, GDEXTENSION_VARIANT_TYPE_INT)
KORVEX_VARIANT_TO(double, GDEXTENSION_VARIANT_TYPE_FLOAT)
KORVEX_VARIANT_TO(Vector2, GDEXTENSION_VARIANT_TYPE_VECTOR2)
KORVEX_VARIANT_TO(Vector2i, GDEXTENSION_VARIANT_TYPE_VECTOR2I)
KORVEX_VARIANT_TO(Rect2, GDEXTENSION_VARIANT_TYPE_RECT2)
KORVEX_VARIANT_TO(Rect2i, GDEXTENSION_VARIANT_TYPE_RECT2I)
KORVEX_VARIANT_TO(Vector3, GDEXTENSION_VARIANT_TYPE_VECTOR3)
KORVEX_VARIANT_TO(Quaternion, GDEXTENSION_VARIANT_TYPE_QUATERNION)
KORVEX_VARIANT_TO(Basis, GDEXTENSION_VARIANT_TYPE_BASIS)
KORVEX_VARIANT_TO(Transform3D, GDEXTENSION_VARIANT_TYPE_TRANSFORM3D)
KORVEX_VARIANT_TO(Color, GDEXTENSION_VARIANT_TYPE_COLOR)
KORVEX_VARIANT_TO(RID, GDEXTENSION_VARIANT_TYPE_RID)
#undef KORVEX_VARIANT_TO

#define KORVEX_VARIANT_TO_VALUE(T, TYPE) \
  Variant::operator T() const {          \
    T out;                               \
    to(TYPE, out._native_ptr());         \
    return out;                          \
  }
KORVEX_VARIANT_TO_VALUE(String, GDEXTENSION_VARIANT_TYPE_STRING)
KORVEX_VARIANT_TO_VALUE(StringName, GDEXTENSION_VARIANT_TYPE_STRING_NAME)
KORVEX_VARIANT_TO_VALUE(NodePath, GDEXTENSION_VARIANT_TYPE_NODE_PATH)
KORVEX_VARIANT_TO_VALUE(Callable, GDEXTENSION_VARIANT_TYPE_CALLABLE)
KORVEX_VARIANT_TO_VALUE(Dictionary, GDEXTENSION_VARIANT_TYPE_DICTIONARY)
KORVEX_VARIANT_TO_VALUE(Array, GDEXTENSION_VARIANT_TYPE_ARRAY)
#undef KORVEX_VARIANT_TO_VALUE

Variant::operator Object*() const {
  if (get_type() != OBJECT) return nullptr;
  // By id, so that a freed object reads as null.
  const GDObjectInstanceID id = gde().variant_get_object_instance_id(opaque_);
  if (id == 0) return nullptr;
  return dynamic_cast<Object*>(detail::wrapper(gde().object_get_instance_from_id(id)));
}

String Variant::stringify() const {
  String text;
  gde().variant_stringify(opaque_, text._native_ptr());
  return text;
}

namespace {

bool is_container(Variant::Type type) { return type == Variant::ARRAY || type == Variant::DICTIONARY; }

// An Array or a Dictionary is a reference to the engine's storage: the first
// word of its value names it.
uintptr_t container_identity(const void* container) {
  uintptr_t word = 0;
  std::memcpy(&word, container, sizeof word);
  return word;
}

}  // namespace

bool Variant::holds_object() const {
  const Type type = get_type();
  if (type != OBJECT && !is_container(type)) return false;
  std::unordered_set<uintptr_t> seen;
  std::vector<Variant> waiting{*this};
  while (!waiting.empty()) {
    const Variant value = std::move(waiting.back());
    waiting.pop_back();
    switch (value.get_type()) {
      case OBJECT: return true;
      case ARRAY: {
        const Array array = value;
        if (!seen.insert(container_identity(array._native_ptr())).second) break;
        for (int64_t i = 0; i < array.size(); ++i) waiting.push_back(array[i]);
        break;
      }
      case DICTIONARY: {
        const Dictionary dictionary = value;
        if (!seen.insert(container_identity(dictionary._native_ptr())).second) break;
        for (auto& [key, item] : dictionary.entries()) {
          waiting.push_back(std::move(key));
          waiting.push_back(std::move(item));
        }
        break;
      }
      default: break;
    }
  }
  return false;
}

Variant::Nesting Variant::nesting(int levels, Repeats repeats) const {
  if (!is_container(get_type())) return Nesting::WITHIN;
  if (levels < 1) return Nesting::DEEPER;
  const auto add = [](uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; };
  // The containers on the path from the value down to the one looked into,
  // each with what it holds (an Array's elements, or a Dictionary's keys,
  // then its values), how many levels it spans, itself the first, and how
  // many entries it writes out with those of the containers it holds, each
  // as often as it holds them, as far as it was looked into.
  struct Step {
    uintptr_t id;
    Array held, more;
    int64_t next = 0;
    int height = 1;
    uint64_t written = 0;
  };
  std::vector<Step> path;
  std::unordered_set<uintptr_t> on_path;
  // The containers looked into whole: the levels each spans and the entries it writes out.
  struct Span {
    int height;
    uint64_t written;
  };
  std::unordered_map<uintptr_t, Span> spans;
  // The entries of the distinct containers.
  uint64_t distinct = 0;
  const auto enter = [&](const Variant& container) {
    Step step;
    if (container.get_type() == ARRAY) {
      step.held = container;
      step.id = container_identity(step.held._native_ptr());
    } else {
      const Dictionary dictionary = container;
      step.id = container_identity(dictionary._native_ptr());
      step.held = dictionary.keys();
      step.more = dictionary.values();
    }
    step.written = uint64_t(step.held.size() + step.more.size());
    distinct = add(distinct, step.written);
    on_path.insert(step.id);
    path.push_back(std::move(step));
  };
  enter(*this);
  uint64_t written = 0;
  while (!path.empty()) {
    Step& step = path.back();
    const int64_t held = step.held.size();
    if (step.next == held + step.more.size()) {
      const uintptr_t id = step.id;
      const Span span{step.height, step.written};
      path.pop_back();
      on_path.erase(id);
      spans.emplace(id, span);
      if (path.empty()) {
        written = span.written;
        break;
      }
      path.back().height = std::max(path.back().height, span.height + 1);
      path.back().written = add(path.back().written, span.written);
      continue;
    }
    const int64_t i = step.next++;
    const Variant item = i < held ? step.held[i] : step.more[i - held];
    if (!is_container(item.get_type())) continue;
    const uintptr_t id =
        container_identity(item.get_type() == ARRAY ? Array(item)._native_ptr() : Dictionary(item)._native_ptr());
    if (on_path.count(id)) return Nesting::HOLDS_ITSELF;
    // The item's own level is one below the path's.
    const int above = int(path.size());
    if (const auto known = spans.find(id); known != spans.end()) {
      if (above + known->second.height > levels) return Nesting::DEEPER;
      step.height = std::max(step.height, known->second.height + 1);
      step.written = add(step.written, known->second.written);
      continue;
    }
    if (above + 1 > levels) return Nesting::DEEPER;
    enter(item);
  }
  const uint64_t times =
      repeats.times == 0 || distinct <= UINT64_MAX / repeats.times ? distinct * repeats.times : UINT64_MAX;
  const uint64_t bound = std::max(times, repeats.floor);
  return written > bound ? Nesting::REPEATS : Nesting::WITHIN;
}

bool Variant::operator==(const Variant& other) const {
  Variant result;
  GDExtensionBool valid = false;
  gde().variant_evaluate(GDEXTENSION_VARIANT_OP_EQUAL, opaque_, other.opaque_, result.opaque_, &valid);
  return valid && bool(result);
}

size_t Variant::hash() const { return size_t(gde().variant_hash(opaque_)); }

// ---- Array ----

Array::Array() { functions<GDEXTENSION_VARIANT_TYPE_ARRAY>().make(opaque_, nullptr); }
Array::Array(const Array& other) {
  const GDExtensionConstTypePtr args[] = {other.opaque_};
  functions<GDEXTENSION_VARIANT_TYPE_ARRAY>().copy(opaque_, args);
}
Array& Array::operator=(const Array& other) {
  if (this != &other) {
    functions<GDEXTENSION_VARIANT_TYPE_ARRAY>().destroy(opaque_);
    const GDExtensionConstTypePtr args[] = {other.opaque_};
    functions<GDEXTENSION_VARIANT_TYPE_ARRAY>().copy(opaque_, args);
  }
  return *this;
}
Array::~Array() { functions<GDEXTENSION_VARIANT_TYPE_ARRAY>().destroy(opaque_); }
int64_t Array::size() const { return gen::Array_size(*this); }
void Array::push_back(const Variant& value) { gen::Array_push_back(*this, value); }
void Array::resize(int64_t count) { gen::Array_resize(*this, count); }
void Array::clear() { gen::Array_clear(*this); }
const Variant& Array::operator[](int64_t index) const {
  return *static_cast<const Variant*>(gde().array_operator_index_const(opaque_, index));
}
Variant& Array::operator[](int64_t index) { return *static_cast<Variant*>(gde().array_operator_index(opaque_, index)); }
bool Array::operator==(const Array& other) const {
  return equal(GDEXTENSION_VARIANT_TYPE_ARRAY, opaque_, other.opaque_);
}

// ---- Dictionary ----

Dictionary::Dictionary() { functions<GDEXTENSION_VARIANT_TYPE_DICTIONARY>().make(opaque_, nullptr); }
Dictionary::Dictionary(const Dictionary& other) {
  const GDExtensionConstTypePtr args[] = {other.opaque_};
  functions<GDEXTENSION_VARIANT_TYPE_DICTIONARY>().copy(opaque_, args);
}
Dictionary& Dictionary::operator=(const Dictionary& other) {
  if (this != &other) {
    functions<GDEXTENSION_VARIANT_TYPE_DICTIONARY>().destroy(opaque_);
    const GDExtensionConstTypePtr args[] = {other.opaque_};
    functions<GDEXTENSION_VARIANT_TYPE_DICTIONARY>().copy(opaque_, args);
  }
  return *this;
}
Dictionary::~Dictionary() { functions<GDEXTENSION_VARIANT_TYPE_DICTIONARY>().destroy(opaque_); }
int64_t Dictionary::size() const { return gen::Dictionary_size(*this); }
bool Dictionary::has(const Variant& key) const { return gen::Dictionary_has(*this, key); }
Variant Dictionary::get(const Variant& key, const Variant& fallback) const {
  return gen::Dictionary_get(*this, key, fallback);
}
void Dictionary::set(const Variant& key, const Variant& value) { (*this)[key] = value; }
Variant& Dictionary::operator[](const Variant& key) {
  return *static_cast<Variant*>(gde().dictionary_operator_index(opaque_, key._native_ptr()));
}
bool Dictionary::erase(const Variant& key) { return gen::Dictionary_erase(*this, key); }
void Dictionary::clear() { gen::Dictionary_clear(*this); }
Array Dictionary::keys() const { return gen::Dictionary_keys(*this); }
Array Dictionary::values() const { return gen::Dictionary_values(*this); }
std::vector<std::pair<Variant, Variant>> Dictionary::entries() const {
  const Array k = keys(), v = values();
  std::vector<std::pair<Variant, Variant>> out;
  out.reserve(size_t(k.size()));
  for (int64_t i = 0; i < k.size(); ++i) out.emplace_back(k[i], v[i]);
  return out;
}
bool Dictionary::operator==(const Dictionary& other) const {
  return equal(GDEXTENSION_VARIANT_TYPE_DICTIONARY, opaque_, other.opaque_);
}

// ---- Callable ----

Callable::Callable() { functions<GDEXTENSION_VARIANT_TYPE_CALLABLE>().make(opaque_, nullptr); }
Callable::Callable(const Object* object, const StringName& method) {
  static const GDExtensionPtrConstructor bound = detail::constructor(GDEXTENSION_VARIANT_TYPE_CALLABLE, 2);
  GDExtensionObjectPtr owner = detail::owner_of(static_cast<const Wrapped*>(object));
  const GDExtensionConstTypePtr args[] = {&owner, method._native_ptr()};
  bound(opaque_, args);
}
Callable Callable::from_function(Function function) {
  GDExtensionCallableCustomInfo2 info{};
  info.callable_userdata = new Function(std::move(function));
  info.token = detail::gde().library;
  info.call_func = [](void* userdata, const GDExtensionConstVariantPtr* args, GDExtensionInt count,
                      GDExtensionVariantPtr, GDExtensionCallError* error) {
    const detail::EngineCall frame;
    try {
      (*static_cast<Function*>(userdata))(reinterpret_cast<const Variant* const*>(args), int64_t(count));
      error->error = GDEXTENSION_CALL_OK;
    } catch (...) {
      error->error = GDEXTENSION_CALL_ERROR_INVALID_METHOD;
    }
  };
  info.free_func = [](void* userdata) { delete static_cast<Function*>(userdata); };
  Callable callable;
  detail::gde().callable_custom_create2(callable.opaque_, &info);
  return callable;
}
Callable::Callable(const Callable& other) {
  const GDExtensionConstTypePtr args[] = {other.opaque_};
  functions<GDEXTENSION_VARIANT_TYPE_CALLABLE>().copy(opaque_, args);
}
Callable& Callable::operator=(const Callable& other) {
  if (this != &other) {
    functions<GDEXTENSION_VARIANT_TYPE_CALLABLE>().destroy(opaque_);
    const GDExtensionConstTypePtr args[] = {other.opaque_};
    functions<GDEXTENSION_VARIANT_TYPE_CALLABLE>().copy(opaque_, args);
  }
  return *this;
}
Callable::~Callable() { functions<GDEXTENSION_VARIANT_TYPE_CALLABLE>().destroy(opaque_); }

// ---- Packed arrays ----

namespace {

// The engine's element access of each packed array type.
template <class T>
struct Element;
#define KORVEX_PACKED_ELEMENT(T, name)                                                                         \
  template <>                                                                                                  \
  struct Element<T> {                                                                                          \
    static T* at(void* self, int64_t i) { return reinterpret_cast<T*>(gde().name##_operator_index(self, i)); } \
    static const T* at_const(const void* self, int64_t i) {                                                    \
      return reinterpret_cast<const T*>(gde().name##_operator_index_const(self, i));                           \
    }                                                                                                          \
  };
KORVEX_PACKED_ELEMENT(uint8_t, packed_byte_array)
KORVEX_PACKED_ELEMENT(int32_t, packed_int32_array)
KORVEX_PACKED_ELEMENT(int64_t, packed_int64_array)
KORVEX_PACKED_ELEMENT(float, packed_float32_array)
KORVEX_PACKED_ELEMENT(double, packed_float64_array)
KORVEX_PACKED_ELEMENT(String, packed_string_array)
KORVEX_PACKED_ELEMENT(Vector2, packed_vector2_array)
KORVEX_PACKED_ELEMENT(Vector3, packed_vector3_array)
KORVEX_PACKED_ELEMENT(Color, packed_color_array)
#undef KORVEX_PACKED_ELEMENT

// The generated builtin methods of each packed array type.
template <class A>
struct Methods;
#define KORVEX_PACKED_METHODS(Name)                                      \
  template <>                                                            \
  struct Methods<Name> {                                                 \
    static int64_t size(const Name& a) { return gen::Name##_size(a); }   \
    static void resize(Name& a, int64_t n) { gen::Name##_resize(a, n); } \
    template <class T>                                                   \
    static void push_back(Name& a, const T& value) {                     \
      gen::Name##_push_back(a, value);                                   \
    }                                                                    \
  };
KORVEX_PACKED_METHODS(PackedByteArray)
KORVEX_PACKED_METHODS(PackedInt32Array)
KORVEX_PACKED_METHODS(PackedInt64Array)
KORVEX_PACKED_METHODS(PackedFloat32Array)
KORVEX_PACKED_METHODS(PackedFloat64Array)
KORVEX_PACKED_METHODS(PackedStringArray)
KORVEX_PACKED_METHODS(PackedVector2Array)
KORVEX_PACKED_METHODS(PackedVector3Array)
KORVEX_PACKED_METHODS(PackedColorArray)
#undef KORVEX_PACKED_METHODS

}  // namespace

template <class T, GDExtensionVariantType VT>
PackedArray<T, VT>::PackedArray() {
  functions<VT>().make(opaque_, nullptr);
}
template <class T, GDExtensionVariantType VT>
PackedArray<T, VT>::PackedArray(const PackedArray& other) {
  const GDExtensionConstTypePtr args[] = {other.opaque_};
  functions<VT>().copy(opaque_, args);
}
template <class T, GDExtensionVariantType VT>
PackedArray<T, VT>& PackedArray<T, VT>::operator=(const PackedArray& other) {
  if (this != &other) {
    functions<VT>().destroy(opaque_);
    const GDExtensionConstTypePtr args[] = {other.opaque_};
    functions<VT>().copy(opaque_, args);
  }
  return *this;
}
template <class T, GDExtensionVariantType VT>
PackedArray<T, VT>::~PackedArray() {
  functions<VT>().destroy(opaque_);
}
template <class T, GDExtensionVariantType VT>
int64_t PackedArray<T, VT>::size() const {
  return Methods<PackedArray>::size(*this);
}
template <class T, GDExtensionVariantType VT>
void PackedArray<T, VT>::resize(int64_t count) {
  Methods<PackedArray>::resize(*this, count);
}
template <class T, GDExtensionVariantType VT>
void PackedArray<T, VT>::push_back(const T& value) {
  Methods<PackedArray>::push_back(*this, value);
}
template <class T, GDExtensionVariantType VT>
T& PackedArray<T, VT>::operator[](int64_t index) {
  return *Element<T>::at(opaque_, index);
}
template <class T, GDExtensionVariantType VT>
const T& PackedArray<T, VT>::operator[](int64_t index) const {
  return *Element<T>::at_const(opaque_, index);
}
template <class T, GDExtensionVariantType VT>
const T* PackedArray<T, VT>::ptr() const {
  return size() > 0 ? Element<T>::at_const(opaque_, 0) : nullptr;
}
template <class T, GDExtensionVariantType VT>
T* PackedArray<T, VT>::ptrw() {
  return size() > 0 ? Element<T>::at(opaque_, 0) : nullptr;
}
template <class T, GDExtensionVariantType VT>
bool PackedArray<T, VT>::operator==(const PackedArray& other) const {
  return equal(VT, opaque_, other.opaque_);
}

template class PackedArray<uint8_t, GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>;
template class PackedArray<int32_t, GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY>;
template class PackedArray<int64_t, GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY>;
template class PackedArray<float, GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY>;
template class PackedArray<double, GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT64_ARRAY>;
template class PackedArray<String, GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY>;
template class PackedArray<Vector2, GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY>;
template class PackedArray<Vector3, GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY>;
template class PackedArray<Color, GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY>;

}  // namespace godot

// ---- Constant keys ----

namespace godot::detail {

namespace {

// Every constant key made so far, newest first; a key joins from whichever
// thread uses it first.
std::atomic<ConstantKey*> made_keys{nullptr};

}  // namespace

ConstantKey::ConstantKey(std::string_view text) : text_(text) {
  make();
  next_ = made_keys.load(std::memory_order_relaxed);
  while (!made_keys.compare_exchange_weak(next_, this, std::memory_order_release, std::memory_order_relaxed)) {
  }
}

void ConstantKey::make() {
  new (&value_) Variant(String(text_));
  made_ = true;
}

void release_constant_keys() {
  for (ConstantKey* key = made_keys.load(std::memory_order_acquire); key; key = key->next_) {
    if (!key->made_) continue;
    key->value_.~Variant();
    key->made_ = false;
  }
}

}  // namespace godot::detail
