/*
 * Implements the dynamic value type and the text and container types it can hold. Variant keeps
 * bool, int, float and object pointers inline and puts the other values in a shared box tagged by
 * its type. Object values carry an id beside the pointer, and that id is looked up in ObjectDB
 * before the pointer is used, so a freed object reads as null. Dictionary uses Variants as keys,
 * which makes Variant's equality and hash part of how it finds entries. Converting to text goes
 * through stringify, which also works on nested containers.
 */
#include "godot/variant.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "godot/object.hpp"
#include "korvex/base/utf8.hpp"

namespace godot {

// ---- String ----

String String::num(double value) {
  // Handled first, because the ".0" rule below would turn these into "nan.0" and "inf.0".
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // which fits well within 64 characters.
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // Keeps whole floats apart from ints: 3 becomes "3.0", while "0.5" and "1e+30" stay as they are.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return String(std::move(text));
}

// Counts code points, not bytes, so a two-byte letter such as é counts once.
int64_t String::length() const { return static_cast<int64_t>(korvex_base::utf8::count_code_points(text_)); }

String String::replace(const String& what, const String& with) const {
  // An empty pattern would match at each position without moving forward, and the loop would not
  // end.
  if (what.text_.empty()) return *this;
  std::string out;
  size_t at = 0;
  for (;;) {
    size_t found = text_.find(what.text_, at);
    if (found == std::string::npos) break;
    out.append(text_, at, found - at);
    out += with.text_;
    // The search goes on behind the match in the original text, so inserted text is not searched
    // again: replacing "a" by "aa" in "aba" gives "aabaa".
    at = found + what.text_.size();
  }
  out.append(text_, at, std::string::npos);
  return String(std::move(out));
}

// ---- Array ----

Array::Array() : items_(std::make_shared<std::vector<Variant>>()) {}
int64_t Array::size() const { return int64_t(items_->size()); }
void Array::push_back(const Variant& value) { items_->push_back(value); }
// at() throws for an index past the end; a negative index becomes a huge size_t and throws too.
const Variant& Array::operator[](int64_t index) const { return items_->at(size_t(index)); }
Variant& Array::operator[](int64_t index) { return items_->at(size_t(index)); }
void Array::clear() { items_->clear(); }
// Compares the items, not the pointers, so two separate arrays with equal items are equal.
bool Array::operator==(const Array& other) const { return *items_ == *other.items_; }

// ---- Dictionary ----

struct Dictionary::Impl {
  // Holds the pairs in insertion order, which keys, values and the text form follow.
  std::vector<std::pair<Variant, Variant>> entries;
  // Maps each key to its position in entries; the two must change together.
  std::unordered_map<Variant, size_t> index;
  // Needed after an erase, since later entries move down: removing position 1 of 3 puts the last
  // pair at 1 while the index still says 2.
  void reindex() {
    index.clear();
    for (size_t i = 0; i < entries.size(); ++i) index.emplace(entries[i].first, i);
  }
};

Dictionary::Dictionary() : impl_(std::make_shared<Impl>()) {}
int64_t Dictionary::size() const { return int64_t(impl_->entries.size()); }
bool Dictionary::has(const Variant& key) const { return impl_->index.count(key) != 0; }
// A missing key gives the fallback and is not added, unlike operator[].
Variant Dictionary::get(const Variant& key, const Variant& fallback) const {
  auto found = impl_->index.find(key);
  return found == impl_->index.end() ? fallback : impl_->entries[found->second].second;
}
void Dictionary::set(const Variant& key, const Variant& value) { (*this)[key] = value; }
// A missing key is added with a nil value. The reference points into the vector, so it holds only
// until the next insertion, erase or clear.
Variant& Dictionary::operator[](const Variant& key) {
  auto found = impl_->index.find(key);
  if (found != impl_->index.end()) return impl_->entries[found->second].second;
  impl_->entries.emplace_back(key, Variant());
  impl_->index.emplace(key, impl_->entries.size() - 1);
  return impl_->entries.back().second;
}
bool Dictionary::erase(const Variant& key) {
  auto found = impl_->index.find(key);
  if (found == impl_->index.end()) return false;
  impl_->entries.erase(impl_->entries.begin() + ptrdiff_t(found->second));
  impl_->reindex();
  return true;
}
void Dictionary::clear() {
  impl_->entries.clear();
  impl_->index.clear();
}
Array Dictionary::keys() const {
  Array out;
  for (auto& [k, v] : impl_->entries) out.push_back(k);
  return out;
}
Array Dictionary::values() const {
  Array out;
  for (auto& [k, v] : impl_->entries) out.push_back(v);
  return out;
}
const std::vector<std::pair<Variant, Variant>>& Dictionary::entries() const { return impl_->entries; }
// Compares the pairs in order, so {a: 1, b: 2} and {b: 2, a: 1} are not equal.
bool Dictionary::operator==(const Dictionary& other) const { return impl_->entries == other.impl_->entries; }

// ---- Variant ----

namespace {
// A shared_ptr<void> made from make_shared<T> still remembers how to destroy a T, so the box needs
// no type switch to be freed.
template <class T>
std::shared_ptr<void> box(const T& value) {
  return std::make_shared<T>(value);
}
// Nothing is checked here: the caller must have tested the type tag, and T must be exactly the
// type that was boxed.
template <class T>
const T& unbox(const std::shared_ptr<void>& boxed) {
  return *static_cast<const T*>(boxed.get());
}

// Only RefCounted objects are counted. The cast gives null for a null pointer or a plain Object,
// and then nothing happens.
void hold(Object* object) {
  if (auto* counted = dynamic_cast<RefCounted*>(object)) counted->reference();
}
void release(Object* object, ObjectID id) {
  // The id is looked up before the pointer is touched, because the object may have been freed
  // elsewhere and the cast would read dead memory.
  if (!object || !ObjectDB::get_instance(id)) return;
  if (auto* counted = dynamic_cast<RefCounted*>(object)) {
    // Dropping the last reference frees the object. A plain Object is not freed here; its owner
    // has to do that.
    if (counted->unreference()) Object::free_object(counted);
  }
}
// Mixes one more value into a running hash; the result depends on the order of the values, and
// unsigned overflow just wraps.
size_t mix(size_t seed, size_t value) { return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }
}  // namespace

Variant::Variant() = default;
Variant::Variant(bool value) : type_(BOOL) { v_.b = value; }
Variant::Variant(int64_t value) : type_(INT) { v_.i = value; }
Variant::Variant(double value) : type_(FLOAT) { v_.f = value; }
Variant::Variant(const String& value) : type_(STRING), boxed_(box(value)) {}
// Boxed as a String, like NodePath below, so the three text types can share the same unbox<String>
// code.
Variant::Variant(const StringName& value) : type_(STRING_NAME), boxed_(box(value.str())) {}
Variant::Variant(const NodePath& value) : type_(NODE_PATH), boxed_(box(value.str())) {}
Variant::Variant(const Vector2& value) : type_(VECTOR2), boxed_(box(value)) {}
Variant::Variant(const Vector3& value) : type_(VECTOR3), boxed_(box(value)) {}
Variant::Variant(const Quaternion& value) : type_(QUATERNION), boxed_(box(value)) {}
Variant::Variant(const Basis& value) : type_(BASIS), boxed_(box(value)) {}
Variant::Variant(const Transform3D& value) : type_(TRANSFORM3D), boxed_(box(value)) {}
Variant::Variant(const Color& value) : type_(COLOR), boxed_(box(value)) {}
Variant::Variant(const Object* value) : type_(OBJECT) {
  v_.obj.ptr = const_cast<Object*>(value);
  // Null gets id 0, which the registry does not hand out. The id is kept because the pointer alone
  // cannot show that the object has died.
  v_.obj.id = value ? value->get_instance_id() : 0;
  hold(v_.obj.ptr);
}
Variant::Variant(const Dictionary& value) : type_(DICTIONARY), boxed_(box(value)) {}
Variant::Variant(const Array& value) : type_(ARRAY), boxed_(box(value)) {}
Variant::Variant(const PackedByteArray& value) : type_(PACKED_BYTE_ARRAY), boxed_(box(value)) {}
Variant::Variant(const PackedInt64Array& value) : type_(PACKED_INT64_ARRAY), boxed_(box(value)) {}
Variant::Variant(const PackedFloat32Array& value) : type_(PACKED_FLOAT32_ARRAY), boxed_(box(value)) {}
Variant::Variant(const PackedStringArray& value) : type_(PACKED_STRING_ARRAY), boxed_(box(value)) {}
Variant::Variant(const PackedVector2Array& value) : type_(PACKED_VECTOR2_ARRAY), boxed_(box(value)) {}
Variant::Variant(const PackedVector3Array& value) : type_(PACKED_VECTOR3_ARRAY), boxed_(box(value)) {}
Variant::Variant(const PackedColorArray& value) : type_(PACKED_COLOR_ARRAY), boxed_(box(value)) {}
Variant::Variant(const Variant& other) { copy_from(other); }
Variant::Variant(Variant&& other) noexcept : type_(other.type_), v_(other.v_), boxed_(std::move(other.boxed_)) {
  // The reference moves over without being counted again. The source must become nil, or its
  // destructor would release the object a second time.
  other.type_ = NIL;
  other.v_ = {};
}
Variant& Variant::operator=(const Variant& other) {
  if (this != &other) {
    // The copy comes before the old value is dropped, because the source may live inside it, as
    // when a Variant holding an array is assigned one of that array's items.
    Variant copy(other);
    *this = std::move(copy);
  }
  return *this;
}
Variant& Variant::operator=(Variant&& other) noexcept {
  if (this != &other) {
    // Gives up the old value and its reference before the fields are overwritten.
    destroy();
    type_ = other.type_;
    v_ = other.v_;
    boxed_ = std::move(other.boxed_);
    other.type_ = NIL;
    other.v_ = {};
  }
  return *this;
}
Variant::~Variant() { destroy(); }

// Leaves a nil value behind, so a second call does nothing.
void Variant::destroy() {
  if (type_ == OBJECT) release(v_.obj.ptr, v_.obj.id);
  boxed_.reset();
  type_ = NIL;
  v_ = {};
}

// Expects a Variant that holds nothing yet, since the old value is not released. The copy shares
// the box, which works because unbox hands out only const references.
void Variant::copy_from(const Variant& other) {
  type_ = other.type_;
  v_ = other.v_;
  boxed_ = other.boxed_;
  // A freed object is not counted; the copy keeps its id and reads as null as well.
  if (type_ == OBJECT && v_.obj.ptr && ObjectDB::get_instance(v_.obj.id)) hold(v_.obj.ptr);
}

const char* Variant::get_type_name(Type type) {
  switch (type) {
    case NIL: return "Nil";
    case BOOL: return "bool";
    case INT: return "int";
    case FLOAT: return "float";
    case STRING: return "String";
    case VECTOR2: return "Vector2";
    case VECTOR3: return "Vector3";
    case QUATERNION: return "Quaternion";
    case BASIS: return "Basis";
    case TRANSFORM3D: return "Transform3D";
    case COLOR: return "Color";
    case STRING_NAME: return "StringName";
    case NODE_PATH: return "NodePath";
    case OBJECT: return "Object";
    case DICTIONARY: return "Dictionary";
    case ARRAY: return "Array";
    case PACKED_BYTE_ARRAY: return "PackedByteArray";
    case PACKED_INT64_ARRAY: return "PackedInt64Array";
    case PACKED_FLOAT32_ARRAY: return "PackedFloat32Array";
    case PACKED_STRING_ARRAY: return "PackedStringArray";
    case PACKED_VECTOR2_ARRAY: return "PackedVector2Array";
    case PACKED_VECTOR3_ARRAY: return "PackedVector3Array";
    case PACKED_COLOR_ARRAY: return "PackedColorArray";
  }
  return "unknown";
}

// Stricter than the conversion operators below: FLOAT to INT is refused here, though operator
// int64_t would convert it.
bool Variant::can_convert_strict(Type from, Type to) {
  if (from == to) return true;
  switch (to) {
    case FLOAT: return from == INT || from == BOOL;
    case STRING: return from == STRING_NAME || from == NODE_PATH;
    case BOOL: return from == INT || from == FLOAT;
    case OBJECT: return from == NIL;
    default: return false;
  }
}

// Only BOOL, INT and FLOAT can be true; the remaining types, text and objects included, read as
// false.
Variant::operator bool() const {
  switch (type_) {
    case BOOL: return v_.b;
    case INT: return v_.i != 0;
    case FLOAT: return v_.f != 0.0;
    default: return false;
  }
}
Variant::operator int64_t() const {
  switch (type_) {
    case BOOL: return v_.b ? 1 : 0;
    case INT: return v_.i;
    case FLOAT: {
      double f = v_.f;
      // NaN is the one value that is not equal to itself; it converts to 0.
      if (!(f == f)) return 0;
      // Casting a double outside the range of int64_t is undefined, so the ends are clamped. The
      // bound is 2^63, which a double holds exactly, unlike INT64_MAX.
      if (f >= 9.2233720368547758e18) return INT64_MAX;
      if (f <= -9.2233720368547758e18) return INT64_MIN;
      // Cuts toward zero, so -2.7 gives -2.
      return int64_t(f);
    }
    default: return 0;
  }
}
Variant::operator double() const {
  switch (type_) {
    case BOOL: return v_.b ? 1.0 : 0.0;
    case INT: return double(v_.i);
    case FLOAT: return v_.f;
    default: return 0.0;
  }
}
Variant::operator String() const {
  switch (type_) {
    case STRING:
    case STRING_NAME:
    case NODE_PATH: return unbox<String>(boxed_);
    default: return stringify();
  }
}
// A value of another type gives a default T, not a conversion. PackedStringArray is left out of
// the list because its operator does convert.
#define GODOT_STANDIN_BOXED_OPERATOR(T, TYPE) \
  Variant::operator T() const { return type_ == TYPE ? unbox<T>(boxed_) : T(); }
GODOT_STANDIN_BOXED_OPERATOR(Vector2, VECTOR2)
GODOT_STANDIN_BOXED_OPERATOR(Vector3, VECTOR3)
GODOT_STANDIN_BOXED_OPERATOR(Quaternion, QUATERNION)
GODOT_STANDIN_BOXED_OPERATOR(Basis, BASIS)
GODOT_STANDIN_BOXED_OPERATOR(Transform3D, TRANSFORM3D)
GODOT_STANDIN_BOXED_OPERATOR(Color, COLOR)
GODOT_STANDIN_BOXED_OPERATOR(Dictionary, DICTIONARY)
GODOT_STANDIN_BOXED_OPERATOR(Array, ARRAY)
GODOT_STANDIN_BOXED_OPERATOR(PackedByteArray, PACKED_BYTE_ARRAY)
GODOT_STANDIN_BOXED_OPERATOR(PackedInt64Array, PACKED_INT64_ARRAY)
GODOT_STANDIN_BOXED_OPERATOR(PackedFloat32Array, PACKED_FLOAT32_ARRAY)
GODOT_STANDIN_BOXED_OPERATOR(PackedVector2Array, PACKED_VECTOR2_ARRAY)
GODOT_STANDIN_BOXED_OPERATOR(PackedVector3Array, PACKED_VECTOR3_ARRAY)
GODOT_STANDIN_BOXED_OPERATOR(PackedColorArray, PACKED_COLOR_ARRAY)
#undef GODOT_STANDIN_BOXED_OPERATOR

// As the engine converts: an Array or any packed array gives the text of each
// element, in order; any other value (a lone String among them) gives none.
Variant::operator PackedStringArray() const {
  if (type_ == PACKED_STRING_ARRAY) return unbox<PackedStringArray>(boxed_);
  PackedStringArray out;
  // Serves element types that can be wrapped in a Variant directly; bytes and floats are written
  // out separately below.
  auto each = [&](const auto& items) {
    for (const auto& item : items) out.data.push_back(Variant(item).stringify());
  };
  switch (type_) {
    case ARRAY: {
      const Array& items = unbox<Array>(boxed_);
      // Text items arrive without quotes here; stringify adds quotes only around text inside a
      // container.
      for (int64_t i = 0; i < items.size(); ++i) out.data.push_back(String(items[i]));
      break;
    }
    case PACKED_BYTE_ARRAY:
      for (uint8_t byte : unbox<PackedByteArray>(boxed_).data) out.data.push_back(String::num_int64(byte));
      break;
    case PACKED_INT64_ARRAY: each(unbox<PackedInt64Array>(boxed_).data); break;
    case PACKED_FLOAT32_ARRAY:
      for (float value : unbox<PackedFloat32Array>(boxed_).data) out.data.push_back(String::num(value));
      break;
    case PACKED_VECTOR2_ARRAY: each(unbox<PackedVector2Array>(boxed_).data); break;
    case PACKED_VECTOR3_ARRAY: each(unbox<PackedVector3Array>(boxed_).data); break;
    case PACKED_COLOR_ARRAY: each(unbox<PackedColorArray>(boxed_).data); break;
    default: break;
  }
  return out;
}

Variant::operator Object*() const {
  if (type_ != OBJECT || !v_.obj.ptr) return nullptr;
  // The registry's answer is returned and not the stored pointer, so a freed object gives null.
  return ObjectDB::get_instance(v_.obj.id);
}

namespace {
// Quotes String and StringName, so that ["1"] and [1] read differently. A NodePath is written
// without quotes.
void append_quoted(std::string& out, const Variant& v) {
  if (v.get_type() == Variant::STRING || v.get_type() == Variant::STRING_NAME) {
    out += '"';
    out += String(v).utf8();
    out += '"';
  } else {
    out += v.stringify().utf8();
  }
}
std::string real(double value) { return String::num(value).utf8(); }
std::string vec3(const Vector3& v) { return "(" + real(v.x) + ", " + real(v.y) + ", " + real(v.z) + ")"; }
}  // namespace

// Text at the top level comes back bare, while the same text inside a container is quoted: a
// String x gives x, an Array holding it gives ["x"].
String Variant::stringify() const {
  switch (type_) {
    case NIL: return "<null>";
    case BOOL: return v_.b ? "true" : "false";
    case INT: return String::num_int64(v_.i);
    case FLOAT: return String::num(v_.f);
    case STRING:
    case STRING_NAME:
    case NODE_PATH: return unbox<String>(boxed_);
    case VECTOR2: {
      auto v = unbox<Vector2>(boxed_);
      return String("(" + real(v.x) + ", " + real(v.y) + ")");
    }
    case VECTOR3: return String(vec3(unbox<Vector3>(boxed_)));
    case QUATERNION: {
      auto q = unbox<Quaternion>(boxed_);
      return String("(" + real(q.x) + ", " + real(q.y) + ", " + real(q.z) + ", " + real(q.w) + ")");
    }
    // The three axes printed are the columns of the matrix, not its rows.
    case BASIS: {
      auto b = unbox<Basis>(boxed_);
      return String("[X: " + vec3(b.get_column(0)) + ", Y: " + vec3(b.get_column(1)) + ", Z: " + vec3(b.get_column(2)) +
                    "]");
    }
    case TRANSFORM3D: {
      auto t = unbox<Transform3D>(boxed_);
      return String("[X: " + vec3(t.basis.get_column(0)) + ", Y: " + vec3(t.basis.get_column(1)) +
                    ", Z: " + vec3(t.basis.get_column(2)) + ", O: " + vec3(t.origin) + "]");
    }
    case COLOR: {
      auto c = unbox<Color>(boxed_);
      return String("(" + real(c.r) + ", " + real(c.g) + ", " + real(c.b) + ", " + real(c.a) + ")");
    }
    case OBJECT: {
      // Goes through operator Object*, so a freed object prints the same text as a null one.
      Object* object = *this;
      if (!object) return "<Object#null>";
      return String("<" + object->get_class().utf8() + "#" + std::to_string(object->get_instance_id()) + ">");
    }
    case DICTIONARY: {
      const Dictionary& d = unbox<Dictionary>(boxed_);
      // The same text the code below would build for no entries: the opening "{ " followed by "
      // }".
      if (d.is_empty()) return "{  }";
      std::string out = "{ ";
      bool first = true;
      for (auto& [k, v] : d.entries()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, k);
        out += ": ";
        append_quoted(out, v);
      }
      return String(out + " }");
    }
    case ARRAY: {
      const Array& a = unbox<Array>(boxed_);
      std::string out = "[";
      for (int64_t i = 0; i < a.size(); ++i) {
        if (i) out += ", ";
        append_quoted(out, a[i]);
      }
      return String(out + "]");
    }
    case PACKED_BYTE_ARRAY:
    case PACKED_INT64_ARRAY:
    case PACKED_FLOAT32_ARRAY:
    case PACKED_STRING_ARRAY:
    case PACKED_VECTOR2_ARRAY:
    case PACKED_VECTOR3_ARRAY:
    case PACKED_COLOR_ARRAY: {
      std::string out = "[";
      // Wraps each element in a Variant so that packed arrays follow the same quoting rules as
      // Array.
      auto add = [&](const Variant& v, bool first) {
        if (!first) out += ", ";
        append_quoted(out, v);
      };
      if (type_ == PACKED_BYTE_ARRAY) {
        auto& d = unbox<PackedByteArray>(boxed_).data;
        // Widened to int64_t so that a byte prints as a number.
        for (size_t i = 0; i < d.size(); ++i) add(Variant(int64_t(d[i])), i == 0);
      } else if (type_ == PACKED_INT64_ARRAY) {
        auto& d = unbox<PackedInt64Array>(boxed_).data;
        for (size_t i = 0; i < d.size(); ++i) add(Variant(d[i]), i == 0);
      } else if (type_ == PACKED_FLOAT32_ARRAY) {
        auto& d = unbox<PackedFloat32Array>(boxed_).data;
        // Widening shows the float's exact rounding: 0.1f prints as 0.10000000149011612.
        for (size_t i = 0; i < d.size(); ++i) add(Variant(double(d[i])), i == 0);
      } else if (type_ == PACKED_VECTOR2_ARRAY) {
        auto& d = unbox<PackedVector2Array>(boxed_).data;
        for (size_t i = 0; i < d.size(); ++i) add(Variant(d[i]), i == 0);
      } else if (type_ == PACKED_VECTOR3_ARRAY) {
        auto& d = unbox<PackedVector3Array>(boxed_).data;
        for (size_t i = 0; i < d.size(); ++i) add(Variant(d[i]), i == 0);
      } else if (type_ == PACKED_COLOR_ARRAY) {
        auto& d = unbox<PackedColorArray>(boxed_).data;
        for (size_t i = 0; i < d.size(); ++i) add(Variant(d[i]), i == 0);
      } else {
        auto& d = unbox<PackedStringArray>(boxed_).data;
        for (size_t i = 0; i < d.size(); ++i) add(Variant(d[i]), i == 0);
      }
      return String(out + "]");
    }
  }
  return "";
}

bool Variant::operator==(const Variant& other) const {
  // Types must match exactly: int 1 and float 1.0 differ, and so do a String and a StringName with
  // the same text. As dictionary keys they are separate entries.
  if (type_ != other.type_) return false;
  switch (type_) {
    case NIL: return true;
    case BOOL: return v_.b == other.v_.b;
    case INT: return v_.i == other.v_.i;
    // NaN counts as equal to NaN, unlike in plain C++, so a NaN key can be found again.
    case FLOAT: return v_.f == other.v_.f || (std::isnan(v_.f) && std::isnan(other.v_.f));
    case STRING:
    case STRING_NAME:
    case NODE_PATH: return unbox<String>(boxed_) == unbox<String>(other.boxed_);
    case VECTOR2: return unbox<Vector2>(boxed_) == unbox<Vector2>(other.boxed_);
    case VECTOR3: return unbox<Vector3>(boxed_) == unbox<Vector3>(other.boxed_);
    case QUATERNION: return unbox<Quaternion>(boxed_) == unbox<Quaternion>(other.boxed_);
    case BASIS: return unbox<Basis>(boxed_) == unbox<Basis>(other.boxed_);
    case TRANSFORM3D: return unbox<Transform3D>(boxed_) == unbox<Transform3D>(other.boxed_);
    case COLOR: return unbox<Color>(boxed_) == unbox<Color>(other.boxed_);
    // Compares ids, so two Variants for the same object stay equal after it is freed.
    case OBJECT: return v_.obj.id == other.v_.obj.id;
    case DICTIONARY: return unbox<Dictionary>(boxed_) == unbox<Dictionary>(other.boxed_);
    case ARRAY: return unbox<Array>(boxed_) == unbox<Array>(other.boxed_);
    case PACKED_BYTE_ARRAY: return unbox<PackedByteArray>(boxed_) == unbox<PackedByteArray>(other.boxed_);
    case PACKED_INT64_ARRAY: return unbox<PackedInt64Array>(boxed_) == unbox<PackedInt64Array>(other.boxed_);
    case PACKED_FLOAT32_ARRAY: return unbox<PackedFloat32Array>(boxed_) == unbox<PackedFloat32Array>(other.boxed_);
    case PACKED_STRING_ARRAY: return unbox<PackedStringArray>(boxed_) == unbox<PackedStringArray>(other.boxed_);
    case PACKED_VECTOR2_ARRAY: return unbox<PackedVector2Array>(boxed_) == unbox<PackedVector2Array>(other.boxed_);
    case PACKED_VECTOR3_ARRAY: return unbox<PackedVector3Array>(boxed_) == unbox<PackedVector3Array>(other.boxed_);
    case PACKED_COLOR_ARRAY: return unbox<PackedColorArray>(boxed_) == unbox<PackedColorArray>(other.boxed_);
  }
  return false;
}

size_t Variant::hash() const {
  // The type goes in first, so true, 1 and 1.0 start from different seeds, in line with operator==
  // keeping them apart.
  size_t h = std::hash<uint32_t>()(type_);
  switch (type_) {
    case NIL: return h;
    case BOOL: return mix(h, v_.b);
    case INT: return mix(h, std::hash<int64_t>()(v_.i));
    // NaNs can differ in their bits but are equal in operator==, so they share one hash value.
    case FLOAT: return mix(h, std::isnan(v_.f) ? 0 : std::hash<double>()(v_.f));
    case STRING:
    case STRING_NAME:
    case NODE_PATH: return mix(h, std::hash<String>()(unbox<String>(boxed_)));
    case OBJECT: return mix(h, std::hash<uint64_t>()(v_.obj.id));
    // The remaining types hash their text, so the cost grows with the content, and an Array or
    // Dictionary gets another hash once its printed content changes. One used as a key must not be
    // altered while the dictionary holds it.
    default: return mix(h, std::hash<std::string>()(stringify().utf8()));
  }
}

}  // namespace godot
