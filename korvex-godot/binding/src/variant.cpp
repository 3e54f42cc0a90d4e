// Variant, Array, Dictionary, the packed arrays and Callable through the
// engine's own constructors, destructors, conversions and operators (each
// looked up once), whether a value holds an object, how deep its containers
// nest and what its text would weigh; the constant keys, each made key in
// one list that the library's last de-initialization walks to free them
// while the engine is still there.
#include "godot/variant.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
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

// An Array or a Dictionary is a reference to the engine's storage, a
// NodePath to its shared path and a StringName to the engine's one record of
// its text: the first word of its value names it.
uintptr_t reference_identity(const void* value) {
  uintptr_t word = 0;
  std::memcpy(&word, value, sizeof word);
  return word;
}

uint64_t saturated_sum(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// What a part of a value adds to the value's text: `written` where it is
// held, each time it is held, and `distinct` as one of the value's distinct
// parts (only the place it takes where it was met before).
struct Weight {
  uint64_t written = 0;
  uint64_t distinct = 0;
  Weight& operator+=(const Weight& other) {
    written = saturated_sum(written, other.written);
    distinct = saturated_sum(distinct, other.distinct);
    return *this;
  }
};

Weight fixed(uint64_t characters) { return {characters, characters}; }

// The characters of an integer's text, its sign included.
uint64_t integer_digits(int64_t number) {
  uint64_t digits = number < 0 ? 2 : 1;
  for (uint64_t rest = number < 0 ? 0 - uint64_t(number) : uint64_t(number); rest >= 10; rest /= 10) ++digits;
  return digits;
}

// The characters of a float's shortest text (the engine's takes about as many).
uint64_t float_digits(double number) {
  char text[32];
  const std::to_chars_result made = std::to_chars(text, text + sizeof text, number);
  return made.ec == std::errc() ? uint64_t(made.ptr - text) : sizeof text;
}

// A value of another type (a vector, a colour, a transform, an id, a
// Callable, a Signal) weighs a few numbers' characters: written out where
// it is held, never shared, it counts beside the texts as what it is, a
// small value.
constexpr uint64_t SMALL_VALUE_WEIGHT = 8;

// The parts of a value that the engine shares among the values holding
// them, each weighed once: a String's characters, and a packed array's
// elements (a PackedStringArray's texts, each a String of its own), are one
// buffer however many values hold it, named by the address of its first
// element, and a StringName or a NodePath (made of StringNames) is a
// reference (reference_identity). Met again, such a part weighs as much
// where it is held, but adds only its place to the distinct parts. An empty
// one holds nothing to share, and a text of one character nothing to
// spare: each weighs its place.
class SharedParts {
 public:
  // What `value`, neither an Array nor a Dictionary, adds to the text of
  // the value holding it.
  Weight weigh(const Variant& value, Variant::Type type) {
    switch (type) {
      case Variant::NIL: return fixed(6);  // <null>
      case Variant::BOOL: return fixed(bool(value) ? 4 : 5);
      case Variant::INT: return fixed(integer_digits(int64_t(value)));
      case Variant::FLOAT: return fixed(float_digits(double(value)));
      case Variant::STRING: return text(String(value));
      case Variant::STRING_NAME: return name(StringName(value));
      case Variant::NODE_PATH: return path(NodePath(value));
      case Variant::PACKED_BYTE_ARRAY: return elements<PackedByteArray>(value);
      case Variant::PACKED_INT32_ARRAY: return elements<PackedInt32Array>(value);
      case Variant::PACKED_INT64_ARRAY: return elements<PackedInt64Array>(value);
      case Variant::PACKED_FLOAT32_ARRAY: return elements<PackedFloat32Array>(value);
      case Variant::PACKED_FLOAT64_ARRAY: return elements<PackedFloat64Array>(value);
      case Variant::PACKED_VECTOR2_ARRAY: return elements<PackedVector2Array>(value);
      case Variant::PACKED_VECTOR3_ARRAY: return elements<PackedVector3Array>(value);
      case Variant::PACKED_COLOR_ARRAY: return elements<PackedColorArray>(value);
      case Variant::PACKED_VECTOR4_ARRAY: return elements<PackedVector4Array>(value);
      case Variant::PACKED_STRING_ARRAY: return texts(value);
      default: return fixed(SMALL_VALUE_WEIGHT);
    }
  }

 private:
  // The part named `id` (none: 0): measured the first time it is met.
  template <class Measure>
  Weight shared(uintptr_t id, Measure&& measure) {
    if (id == 0) return fixed(1);
    if (const auto known = written_.find(id); known != written_.end()) return {known->second, 1};
    const Weight weight = measure();
    written_.emplace(id, weight.written);
    return weight;
  }

  Weight name(const StringName& interned) {
    return shared(reference_identity(interned._native_ptr()),
                  [&] { return fixed(uint64_t(std::max<int64_t>(String(interned).length(), 1))); });
  }

  // A NodePath: its names and subnames, each a StringName the engine keeps
  // once, however many paths it is part of.
  Weight path(const NodePath& node_path) {
    return shared(reference_identity(node_path._native_ptr()), [&] {
      Weight weight = fixed(1);
      for (int64_t i = 0, names = gen::NodePath_get_name_count(node_path); i < names; ++i)
        weight += name(gen::NodePath_get_name(node_path, i));
      for (int64_t i = 0, names = gen::NodePath_get_subname_count(node_path); i < names; ++i)
        weight += name(gen::NodePath_get_subname(node_path, i));
      return weight;
    });
  }

  Weight text(const String& string) {
    const int64_t length = string.length();
    if (length <= 1) return fixed(1);
    const auto first = reinterpret_cast<uintptr_t>(gde().string_operator_index_const(string._native_ptr(), 0));
    return shared(first, [&] { return fixed(uint64_t(length)); });
  }

  // A packed array of numbers or vectors: the place it takes and its elements.
  template <class A>
  Weight elements(const Variant& value) {
    const A array = value;
    return shared(reinterpret_cast<uintptr_t>(array.ptr()), [&] { return fixed(1 + uint64_t(array.size())); });
  }

  // A PackedStringArray: the place it takes and each of its texts.
  Weight texts(const Variant& value) {
    const PackedStringArray array = value;
    return shared(reinterpret_cast<uintptr_t>(array.ptr()), [&] {
      Weight weight = fixed(1);
      const int64_t size = array.size();
      for (int64_t i = 0; i < size; ++i) weight += text(array[i]);
      return weight;
    });
  }

  // The weight written out of each part met, by its id.
  std::unordered_map<uintptr_t, uint64_t> written_;
};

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
        if (!seen.insert(reference_identity(array._native_ptr())).second) break;
        for (int64_t i = 0; i < array.size(); ++i) waiting.push_back(array[i]);
        break;
      }
      case DICTIONARY: {
        const Dictionary dictionary = value;
        if (!seen.insert(reference_identity(dictionary._native_ptr())).second) break;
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
  SharedParts parts;
  const auto weighed = [&](const Weight& weight) {
    const uint64_t times = repeats.times == 0 || weight.distinct <= UINT64_MAX / repeats.times
                               ? weight.distinct * repeats.times
                               : UINT64_MAX;
    return weight.written > std::max(times, repeats.floor) ? Nesting::REPEATS : Nesting::WITHIN;
  };
  const Type type = get_type();
  if (!is_container(type)) return weighed(parts.weigh(*this, type));
  if (levels < 1) return Nesting::DEEPER;
  // The containers on the path from the value down to the one looked into,
  // each with what it holds (an Array's elements, or a Dictionary's keys,
  // then its values), how many levels it spans, itself the first, and what
  // its entries weigh written out, as far as it was looked into.
  struct Step {
    uintptr_t id;
    Array held, more;
    int64_t next = 0;
    int height = 1;
    uint64_t written = 0;
  };
  std::vector<Step> path;
  std::unordered_set<uintptr_t> on_path;
  // The containers looked into whole: the levels each spans and what its entries weigh written out.
  struct Span {
    int height;
    uint64_t written;
  };
  std::unordered_map<uintptr_t, Span> spans;
  // What the distinct parts weigh.
  uint64_t distinct = 0;
  const auto enter = [&](const Variant& container) {
    Step step;
    if (container.get_type() == ARRAY) {
      step.held = container;
      step.id = reference_identity(step.held._native_ptr());
    } else {
      const Dictionary dictionary = container;
      step.id = reference_identity(dictionary._native_ptr());
      step.held = dictionary.keys();
      step.more = dictionary.values();
    }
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
      path.back().written = saturated_sum(path.back().written, saturated_sum(1, span.written));
      continue;
    }
    const int64_t i = step.next++;
    const Variant& item = i < held ? step.held[i] : step.more[i - held];
    const Type item_type = item.get_type();
    if (!is_container(item_type)) {
      const Weight weight = parts.weigh(item, item_type);
      step.written = saturated_sum(step.written, weight.written);
      distinct = saturated_sum(distinct, weight.distinct);
      continue;
    }
    // A container held takes its place there; its entries are weighed where
    // it is first met, and count again, written out, each time it is held.
    distinct = saturated_sum(distinct, 1);
    const uintptr_t id =
        reference_identity(item_type == ARRAY ? Array(item)._native_ptr() : Dictionary(item)._native_ptr());
    if (on_path.count(id)) return Nesting::HOLDS_ITSELF;
    // The item's own level is one below the path's.
    const int above = int(path.size());
    if (const auto known = spans.find(id); known != spans.end()) {
      if (above + known->second.height > levels) return Nesting::DEEPER;
      step.height = std::max(step.height, known->second.height + 1);
      step.written = saturated_sum(step.written, saturated_sum(1, known->second.written));
      continue;
    }
    if (above + 1 > levels) return Nesting::DEEPER;
    enter(item);
  }
  return weighed({written, distinct});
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
KORVEX_PACKED_ELEMENT(Vector4, packed_vector4_array)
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
KORVEX_PACKED_METHODS(PackedVector4Array)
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
template class PackedArray<Vector4, GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY>;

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
