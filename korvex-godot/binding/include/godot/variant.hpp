// Variant, Array, Dictionary, the packed arrays, Callable and RID: the
// engine's own values in storage of the engine's size, made, copied and freed
// by the engine's constructors and destructors (looked up once per type); and
// the constant keys of Dictionaries, made into engine Strings once.
//
// Array and Dictionary are shared by reference, as in the engine: copying one
// copies the reference, so a change through any copy is seen by all. The
// packed arrays copy on write. A Dictionary keeps its insertion order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>
#include <vector>

#include "gdextension_interface.h"
#include "godot/gen/layout.hpp"
#include "godot/math.hpp"
#include "godot/string.hpp"

namespace godot {

class Object;
class Variant;
using ObjectID = uint64_t;

// A resource id of a server.
struct RID {
  uint64_t id = 0;
  bool is_valid() const { return id != 0; }
  bool operator==(const RID&) const = default;
};
static_assert(sizeof(RID) == layout::SIZE_RID);

// One of the engine's packed arrays of T: contiguous elements, copied on write.
template <class T, GDExtensionVariantType VT>
class PackedArray {
 public:
  PackedArray();
  PackedArray(const PackedArray& other);
  PackedArray& operator=(const PackedArray& other);
  ~PackedArray();

  int64_t size() const;
  bool is_empty() const { return size() == 0; }
  void resize(int64_t count);
  void push_back(const T& value);
  // An element; the index must be within the array.
  T& operator[](int64_t index);
  const T& operator[](int64_t index) const;
  // The elements in place (null when empty); ptrw makes the array its own first.
  const T* ptr() const;
  T* ptrw();
  const T* begin() const { return ptr(); }
  const T* end() const { return ptr() + size(); }
  bool operator==(const PackedArray& other) const;

  void* _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(8) uint8_t opaque_[16] = {};
};

using PackedByteArray = PackedArray<uint8_t, GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY>;
using PackedInt32Array = PackedArray<int32_t, GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY>;
using PackedInt64Array = PackedArray<int64_t, GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY>;
using PackedFloat32Array = PackedArray<float, GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY>;
using PackedFloat64Array = PackedArray<double, GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT64_ARRAY>;
using PackedStringArray = PackedArray<String, GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY>;
using PackedVector2Array = PackedArray<Vector2, GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY>;
using PackedVector3Array = PackedArray<Vector3, GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY>;
using PackedColorArray = PackedArray<Color, GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY>;
using PackedVector4Array = PackedArray<Vector4, GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY>;

static_assert(sizeof(PackedByteArray) == layout::SIZE_PackedByteArray);
static_assert(sizeof(PackedInt32Array) == layout::SIZE_PackedInt32Array);
static_assert(sizeof(PackedInt64Array) == layout::SIZE_PackedInt64Array);
static_assert(sizeof(PackedFloat32Array) == layout::SIZE_PackedFloat32Array);
static_assert(sizeof(PackedFloat64Array) == layout::SIZE_PackedFloat64Array);
static_assert(sizeof(PackedStringArray) == layout::SIZE_PackedStringArray);
static_assert(sizeof(PackedVector2Array) == layout::SIZE_PackedVector2Array);
static_assert(sizeof(PackedVector3Array) == layout::SIZE_PackedVector3Array);
static_assert(sizeof(PackedColorArray) == layout::SIZE_PackedColorArray);
static_assert(sizeof(PackedVector4Array) == layout::SIZE_PackedVector4Array);

class Array {
 public:
  Array();
  Array(const Array& other);
  Array& operator=(const Array& other);
  ~Array();
  int64_t size() const;
  bool is_empty() const { return size() == 0; }
  void push_back(const Variant& value);
  void resize(int64_t count);
  const Variant& operator[](int64_t index) const;
  Variant& operator[](int64_t index);
  void clear();
  // Both refer to the same array.
  bool same_as(const Array& other) const { return std::memcmp(opaque_, other.opaque_, sizeof opaque_) == 0; }
  bool operator==(const Array& other) const;

  void* _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(8) uint8_t opaque_[layout::SIZE_Array] = {};
};
static_assert(sizeof(Array) == layout::SIZE_Array);

class Dictionary {
 public:
  Dictionary();
  Dictionary(const Dictionary& other);
  Dictionary& operator=(const Dictionary& other);
  ~Dictionary();
  int64_t size() const;
  bool is_empty() const { return size() == 0; }
  bool has(const Variant& key) const;
  // The value of the key, or `fallback`.
  Variant get(const Variant& key, const Variant& fallback) const;
  // Inserts (at the end) or replaces (in place).
  void set(const Variant& key, const Variant& value);
  Variant& operator[](const Variant& key);
  bool erase(const Variant& key);
  void clear();
  Array keys() const;
  Array values() const;
  // The entries in insertion order.
  std::vector<std::pair<Variant, Variant>> entries() const;
  bool same_as(const Dictionary& other) const { return std::memcmp(opaque_, other.opaque_, sizeof opaque_) == 0; }
  bool operator==(const Dictionary& other) const;

  void* _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(8) uint8_t opaque_[layout::SIZE_Dictionary] = {};
};
static_assert(sizeof(Dictionary) == layout::SIZE_Dictionary);

// A method bound to an object, or a function of the library's own.
class Callable {
 public:
  // What a function of the library's own gets: the call's arguments.
  using Function = std::function<void(const Variant* const* args, int64_t count)>;

  Callable();
  Callable(const Object* object, const StringName& method);
  // A callable that runs `function` on the thread that calls it (for a
  // signal, its emitter's); the engine keeps the function until its last
  // copy of the callable goes. What the function throws is caught there and
  // makes the call fail. Copies compare equal, so a copy disconnects it.
  static Callable from_function(Function function);
  Callable(const Callable& other);
  Callable& operator=(const Callable& other);
  ~Callable();

  void* _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(8) uint8_t opaque_[layout::SIZE_Callable] = {};
};
static_assert(sizeof(Callable) == layout::SIZE_Callable);

class Variant {
 public:
  // The engine's type numbers.
  enum Type : uint32_t {
    NIL = GDEXTENSION_VARIANT_TYPE_NIL,
    BOOL = GDEXTENSION_VARIANT_TYPE_BOOL,
    INT = GDEXTENSION_VARIANT_TYPE_INT,
    FLOAT = GDEXTENSION_VARIANT_TYPE_FLOAT,
    STRING = GDEXTENSION_VARIANT_TYPE_STRING,
    VECTOR2 = GDEXTENSION_VARIANT_TYPE_VECTOR2,
    VECTOR2I = GDEXTENSION_VARIANT_TYPE_VECTOR2I,
    RECT2 = GDEXTENSION_VARIANT_TYPE_RECT2,
    RECT2I = GDEXTENSION_VARIANT_TYPE_RECT2I,
    VECTOR3 = GDEXTENSION_VARIANT_TYPE_VECTOR3,
    VECTOR3I = GDEXTENSION_VARIANT_TYPE_VECTOR3I,
    TRANSFORM2D = GDEXTENSION_VARIANT_TYPE_TRANSFORM2D,
    VECTOR4 = GDEXTENSION_VARIANT_TYPE_VECTOR4,
    VECTOR4I = GDEXTENSION_VARIANT_TYPE_VECTOR4I,
    PLANE = GDEXTENSION_VARIANT_TYPE_PLANE,
    QUATERNION = GDEXTENSION_VARIANT_TYPE_QUATERNION,
    AABB_TYPE = GDEXTENSION_VARIANT_TYPE_AABB,
    BASIS = GDEXTENSION_VARIANT_TYPE_BASIS,
    TRANSFORM3D = GDEXTENSION_VARIANT_TYPE_TRANSFORM3D,
    PROJECTION = GDEXTENSION_VARIANT_TYPE_PROJECTION,
    COLOR = GDEXTENSION_VARIANT_TYPE_COLOR,
    STRING_NAME = GDEXTENSION_VARIANT_TYPE_STRING_NAME,
    NODE_PATH = GDEXTENSION_VARIANT_TYPE_NODE_PATH,
    RID_TYPE = GDEXTENSION_VARIANT_TYPE_RID,
    OBJECT = GDEXTENSION_VARIANT_TYPE_OBJECT,
    CALLABLE = GDEXTENSION_VARIANT_TYPE_CALLABLE,
    SIGNAL = GDEXTENSION_VARIANT_TYPE_SIGNAL,
    DICTIONARY = GDEXTENSION_VARIANT_TYPE_DICTIONARY,
    ARRAY = GDEXTENSION_VARIANT_TYPE_ARRAY,
    PACKED_BYTE_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_BYTE_ARRAY,
    PACKED_INT32_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_INT32_ARRAY,
    PACKED_INT64_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_INT64_ARRAY,
    PACKED_FLOAT32_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT32_ARRAY,
    PACKED_FLOAT64_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_FLOAT64_ARRAY,
    PACKED_STRING_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_STRING_ARRAY,
    PACKED_VECTOR2_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR2_ARRAY,
    PACKED_VECTOR3_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR3_ARRAY,
    PACKED_COLOR_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_COLOR_ARRAY,
    PACKED_VECTOR4_ARRAY = GDEXTENSION_VARIANT_TYPE_PACKED_VECTOR4_ARRAY,
  };

  Variant() = default;
  Variant(std::nullptr_t) : Variant() {}
  Variant(bool value);
  Variant(int value) : Variant(int64_t(value)) {}
  Variant(unsigned value) : Variant(int64_t(value)) {}
  Variant(long value) : Variant((long long)(value)) {}
  Variant(unsigned long value) : Variant((long long)(value)) {}
  Variant(long long value);
  Variant(unsigned long long value) : Variant((long long)(value)) {}
  Variant(float value) : Variant(double(value)) {}
  Variant(double value);
  Variant(const char* value) : Variant(String(value)) {}
  Variant(const String& value);
  Variant(const StringName& value);
  Variant(const NodePath& value);
  Variant(const Vector2& value);
  Variant(const Vector2i& value);
  Variant(const Rect2& value);
  Variant(const Rect2i& value);
  Variant(const Vector3& value);
  Variant(const Quaternion& value);
  Variant(const Basis& value);
  Variant(const Transform3D& value);
  Variant(const Color& value);
  Variant(const RID& value);
  Variant(const Object* value);
  Variant(const Callable& value);
  Variant(const Dictionary& value);
  Variant(const Array& value);
  template <class T, GDExtensionVariantType VT>
  Variant(const PackedArray<T, VT>& value) {
    from(VT, value._native_ptr());
  }
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept {
    std::memcpy(opaque_, other.opaque_, sizeof opaque_);
    std::memset(other.opaque_, 0, sizeof opaque_);
  }
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  Type get_type() const;
  static const char* get_type_name(Type type);
  // Whether a value of type `from` may be passed where `to` is declared, by
  // the engine's strict rules.
  static bool can_convert_strict(Type from, Type to);

  // Loose conversions, as the engine's own conversion operators make them
  // (a number's text, any array's elements as texts, ...); a value the engine
  // doesn't convert gives the type's empty value.
  operator bool() const;
  operator int64_t() const;
  operator int() const { return int(int64_t(*this)); }
  operator double() const;
  operator float() const { return float(double(*this)); }
  operator String() const;
  operator StringName() const;
  operator NodePath() const;
  operator Vector2() const;
  operator Vector2i() const;
  operator Rect2() const;
  operator Rect2i() const;
  operator Vector3() const;
  operator Quaternion() const;
  operator Basis() const;
  operator Transform3D() const;
  operator Color() const;
  operator RID() const;
  operator Object*() const;  // null when the object was freed
  operator Callable() const;
  operator Dictionary() const;
  operator Array() const;
  template <class T, GDExtensionVariantType VT>
  operator PackedArray<T, VT>() const {
    PackedArray<T, VT> out;
    to(VT, out._native_ptr());
    return out;
  }

  // The text form of the value, as the engine's str() gives it: for an
  // Object its _to_string, which may run a script (checked_text in
  // binding.hpp refuses such a value).
  String stringify() const;
  // How the value's Arrays and Dictionaries nest (their elements, keys and
  // values), looked at down to `levels` levels, the value itself the first,
  // and how much the engine's str() writes for it: WITHIN when none lies
  // deeper (a value of another type nests none) and its writing takes
  // `most` characters or fewer, HOLDS_ITSELF when one holds itself
  // (directly or through others) within them, DEEPER when they go on past
  // them, LONGER when its writing would take more than `most` characters.
  // The text is weighed as the engine writes it: each part each time it is
  // held (a container's entries with their brackets and separators, a text
  // quoted with its escapes where a container holds it, a number with every
  // digit the engine writes, a vector's or a transform's components, a
  // Callable's or a Signal's object class and name), and a nested
  // container's text as the engine copies it into the one holding it, which
  // costs it a quarter of what writing the text does (half into a
  // Dictionary's); a String, a
  // StringName or a NodePath alone is its own text, whatever its length.
  // Each part the engine shares among the values holding it (a container, a
  // String, a StringName, a NodePath, a packed array, a Callable's or a
  // Signal's names) is looked into once, however often it is held. A
  // container holding itself or nesting too deep isn't looked into, the
  // first one found being said, and the weighing goes on past it; it stops
  // as soon as the writing passes `most`: its cost grows with the distinct
  // parts, and never past what a text of `most` characters takes.
  // `characters`, when given, takes the characters of the text weighed (its
  // length where WITHIN), and `objects` whether an Object was met among the
  // parts looked at (every one, unless the writing passed `most`), and
  // `writing` the characters weighed with what the copies cost.
  enum class Nesting { WITHIN, DEEPER, HOLDS_ITSELF, LONGER };
  Nesting nesting(int levels, uint64_t most, uint64_t* characters = nullptr, bool* objects = nullptr,
                  uint64_t* writing = nullptr) const;

  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }
  size_t hash() const;

  void* _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  // Makes this (nil) Variant hold the value at `value` of type `type`.
  void from(GDExtensionVariantType type, const void* value);
  // Writes the value, converted to `type` as the engine converts it, into
  // `out` (an engine value of that type, which it replaces: the old value is
  // destroyed); leaves it when it can't.
  void to(GDExtensionVariantType type, void* out) const;

  alignas(8) uint8_t opaque_[layout::SIZE_Variant] = {};
};
static_assert(sizeof(Variant) == layout::SIZE_Variant);

// ---- Constant keys ----
//
// Dictionary keys that never change, made into engine Strings once: "id"_key
// is one engine String (in a Variant) at every use, made at its first use and
// freed when the library's last level is de-initialized, while the engine is
// still there (never at the process's exit, after it). An answer built many
// times a frame thus inserts its keys without converting them again, as a
// script's Dictionary literal does; the keys stay Strings, as a text key
// written `d["id"]` makes them.
//
//   using namespace godot::literals;
//   d["id"_key] = entity.id;
//
// A key's first use may come from any thread (the list of made keys takes
// them from any); they are freed on the engine's main thread.
namespace detail {

// A literal's characters as a template argument (its members public, as such
// an argument's must be).
template <std::size_t N>
struct KeyText {
  constexpr KeyText(const char (&text)[N]) {
    for (std::size_t i = 0; i < N; ++i) chars[i] = text[i];
  }
  constexpr std::string_view view() const { return {chars, N - 1}; }
  char chars[N];
};

// One constant key's engine String, made by the constructor and remade by
// value() after release_constant_keys freed it.
class ConstantKey {
 public:
  explicit ConstantKey(std::string_view text);
  // Freed by release_constant_keys only: at the process's exit the engine is gone.
  ~ConstantKey() {}
  ConstantKey(const ConstantKey&) = delete;
  ConstantKey& operator=(const ConstantKey&) = delete;

  const Variant& value() {
    if (!made_) make();
    return value_;
  }

 private:
  friend void release_constant_keys();
  void make();
  std::string_view text_;
  ConstantKey* next_ = nullptr;
  bool made_ = false;
  union {
    Variant value_;
  };
};

// Frees every key made so far (the library's last level is going).
void release_constant_keys();

}  // namespace detail

// The key `T` as an engine String, made once.
template <detail::KeyText T>
const Variant& constant_key() {
  static detail::ConstantKey key(T.view());
  return key.value();
}

inline namespace literals {

template <detail::KeyText T>
const Variant& operator""_key() {
  return constant_key<T>();
}

}  // namespace literals

}  // namespace godot

template <>
struct std::hash<godot::Variant> {
  size_t operator()(const godot::Variant& v) const noexcept { return v.hash(); }
};
