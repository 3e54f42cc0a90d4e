// Variant, Array, Dictionary and the packed arrays of the stand-in.
//
// Dictionary and Array are shared by reference, as in the engine: copying one
// copies the reference, so a change through any copy is seen by all. The
// packed arrays are plain values. A Dictionary keeps its insertion order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "godot/math.hpp"
#include "godot/string.hpp"

namespace godot {

class Object;
class Variant;
using ObjectID = uint64_t;

// A packed array of T, with the engine's methods. The stand-in keeps the
// elements in `data`, which the engine side and tests read; the extension
// uses the engine's methods only.
template <class T>
struct PackedArray {
  std::vector<T> data;

  int64_t size() const { return int64_t(data.size()); }
  bool is_empty() const { return data.empty(); }
  void resize(int64_t count) { data.resize(size_t(count)); }
  void push_back(const T& value) { data.push_back(value); }
  T& operator[](int64_t index) { return data[size_t(index)]; }
  const T& operator[](int64_t index) const { return data[size_t(index)]; }
  const T* ptr() const { return data.empty() ? nullptr : data.data(); }
  T* ptrw() { return data.empty() ? nullptr : data.data(); }
  const T* begin() const { return data.data(); }
  const T* end() const { return data.data() + data.size(); }
  bool operator==(const PackedArray&) const = default;
};
using PackedByteArray = PackedArray<uint8_t>;
using PackedInt64Array = PackedArray<int64_t>;
using PackedFloat32Array = PackedArray<float>;
using PackedStringArray = PackedArray<String>;
using PackedVector2Array = PackedArray<Vector2>;
using PackedVector3Array = PackedArray<Vector3>;
using PackedColorArray = PackedArray<Color>;

class Array {
 public:
  Array();
  int64_t size() const;
  bool is_empty() const { return size() == 0; }
  void push_back(const Variant& value);
  const Variant& operator[](int64_t index) const;
  Variant& operator[](int64_t index);
  void clear();
  // Both refer to the same array.
  bool same_as(const Array& other) const { return items_ == other.items_; }
  bool operator==(const Array& other) const;

 private:
  std::shared_ptr<std::vector<Variant>> items_;
};

class Dictionary {
 public:
  Dictionary();
  int64_t size() const;
  bool is_empty() const { return size() == 0; }
  bool has(const Variant& key) const;
  // The value of the key, or nil.
  Variant get(const Variant& key, const Variant& fallback) const;
  // Inserts (at the end) or replaces (in place).
  void set(const Variant& key, const Variant& value);
  Variant& operator[](const Variant& key);
  bool erase(const Variant& key);
  void clear();
  Array keys() const;
  Array values() const;
  // The entries in insertion order.
  const std::vector<std::pair<Variant, Variant>>& entries() const;
  bool same_as(const Dictionary& other) const { return impl_ == other.impl_; }
  bool operator==(const Dictionary& other) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

class Variant {
 public:
  // The engine's type numbers for the types the stand-in carries.
  enum Type : uint32_t {
    NIL = 0,
    BOOL = 1,
    INT = 2,
    FLOAT = 3,
    STRING = 4,
    VECTOR2 = 5,
    VECTOR3 = 9,
    QUATERNION = 15,
    BASIS = 17,
    TRANSFORM3D = 18,
    COLOR = 20,
    STRING_NAME = 21,
    NODE_PATH = 22,
    OBJECT = 24,
    DICTIONARY = 27,
    ARRAY = 28,
    PACKED_BYTE_ARRAY = 29,
    PACKED_INT64_ARRAY = 31,
    PACKED_FLOAT32_ARRAY = 32,
    PACKED_STRING_ARRAY = 34,
    PACKED_VECTOR2_ARRAY = 35,
    PACKED_VECTOR3_ARRAY = 36,
    PACKED_COLOR_ARRAY = 37,
  };

  Variant();
  Variant(std::nullptr_t) : Variant() {}
  Variant(bool value);
  Variant(int value) : Variant(int64_t(value)) {}
  Variant(unsigned value) : Variant(int64_t(value)) {}
  Variant(int64_t value);
  Variant(uint64_t value) : Variant(int64_t(value)) {}
  Variant(float value) : Variant(double(value)) {}
  Variant(double value);
  Variant(const char* value) : Variant(String(value)) {}
  Variant(const String& value);
  Variant(const StringName& value);
  Variant(const NodePath& value);
  Variant(const Vector2& value);
  Variant(const Vector3& value);
  Variant(const Quaternion& value);
  Variant(const Basis& value);
  Variant(const Transform3D& value);
  Variant(const Color& value);
  Variant(const Object* value);
  Variant(const Dictionary& value);
  Variant(const Array& value);
  Variant(const PackedByteArray& value);
  Variant(const PackedInt64Array& value);
  Variant(const PackedFloat32Array& value);
  Variant(const PackedStringArray& value);
  Variant(const PackedVector2Array& value);
  Variant(const PackedVector3Array& value);
  Variant(const PackedColorArray& value);
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  Type get_type() const { return type_; }
  static const char* get_type_name(Type type);
  // Whether a value of type `from` may be passed where `to` is declared: the
  // same type, an int or bool for a float, a StringName or NodePath for a
  // String, a number for a bool; nil for an object.
  static bool can_convert_strict(Type from, Type to);

  // Loose conversions, as the engine's operators: a mismatching type gives the
  // type's empty value.
  operator bool() const;
  operator int64_t() const;
  operator int() const { return int(int64_t(*this)); }
  operator double() const;
  operator float() const { return float(double(*this)); }
  operator String() const;
  operator StringName() const { return StringName(String(*this)); }
  operator NodePath() const { return NodePath(String(*this)); }
  operator Vector2() const;
  operator Vector3() const;
  operator Quaternion() const;
  operator Basis() const;
  operator Transform3D() const;
  operator Color() const;
  operator Object*() const;  // null when the object was freed
  operator Dictionary() const;
  operator Array() const;
  operator PackedByteArray() const;
  operator PackedInt64Array() const;
  operator PackedFloat32Array() const;
  operator PackedStringArray() const;
  operator PackedVector2Array() const;
  operator PackedVector3Array() const;
  operator PackedColorArray() const;

  // The text form of the value, as the engine's str() gives it.
  String stringify() const;

  bool operator==(const Variant& other) const;
  bool operator!=(const Variant& other) const { return !(*this == other); }
  size_t hash() const;

 private:
  void destroy();
  void copy_from(const Variant& other);

  Type type_ = NIL;
  union {
    bool b;
    int64_t i;
    double f;
    struct {
      Object* ptr;
      ObjectID id;
    } obj;
  } v_{};
  // Boxed values of the larger types.
  std::shared_ptr<void> boxed_;
};

}  // namespace godot

template <>
struct std::hash<godot::Variant> {
  size_t operator()(const godot::Variant& v) const noexcept { return v.hash(); }
};
