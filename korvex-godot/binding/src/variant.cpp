// Variant, Array, Dictionary, the packed arrays and Callable through the
// engine's own constructors, destructors, conversions and operators (each
// looked up once), how deep a value's containers nest, whether they hold an
// object and what the engine's writing of its text takes; the constant keys,
// each made key in one list that the library's last de-initialization walks
// to free them while the engine is still there.
#include "godot/variant.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <type_traits>
#include <unordered_map>
#include <utility>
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
uint64_t saturated_product(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }

// ---- The engine's text of a number ----
//
// The engine writes an integer in full, and a float as its String::num_real
// does: nan, inf and -inf as such; a whole number within a 64-bit integer's
// range as that integer ("5", or "5.0" where the float stands alone or in a
// vector); any other with printf's "%.Nf", N being 14 for a double and 6 for
// a float (the component of a vector, a quaternion, a plane, a rectangle, a
// box, a basis, a transform or a projection), less the floor of its log10
// (in the float's own precision for a float) when it is more than 10, and 6
// where that leaves fewer than none; then the zeros that end its decimals
// are taken off, one kept after the point. So a large number is written out
// in full: 1.7976931348623157e308 takes 309 digits and ".0", 311
// characters. A colour's components are written with 4 decimals, the zeros
// taken off alike. The characters are counted here as printf writes them
// (the number's exact binary value rounded to the decimals, a tie to the
// even digit), with the same log10 as the engine's: exactly.

using Wide = unsigned __int128;

// 10^k for k = 0 to 38, the most a Wide holds.
constexpr std::array<Wide, 39> TEN_POWERS = [] {
  std::array<Wide, 39> powers{};
  powers[0] = 1;
  for (size_t k = 1; k < powers.size(); ++k) powers[k] = powers[k - 1] * 10;
  return powers;
}();

uint64_t digits(Wide number) {
  uint64_t count = 1;
  while (count < TEN_POWERS.size() && number >= TEN_POWERS[count]) ++count;
  return count;
}

// The characters of an integer's text, its sign included.
uint64_t integer_characters(int64_t number) {
  return (number < 0 ? 1 : 0) + digits(Wide(number < 0 ? 0 - uint64_t(number) : uint64_t(number)));
}

// The least double at or above 10^k, for k = 0 to 308, so that a whole
// number at or above it has more than k digits: the double nearest 10^k, or
// the next one up where printf writes that one with k digits. Made once.
const std::array<double, 309>& digit_thresholds() {
  static const std::array<double, 309> thresholds = [] {
    std::array<double, 309> out{};
    for (size_t k = 0; k < out.size(); ++k) {
      char text[8];
      std::snprintf(text, sizeof text, "1e%d", int(k));
      const double nearest = std::strtod(text, nullptr);
      out[k] = std::snprintf(nullptr, 0, "%.0f", nearest) == int(k) ? std::nextafter(nearest, HUGE_VAL) : nearest;
    }
    return out;
  }();
  return thresholds;
}

// The digits of a whole number held in a double.
uint64_t whole_digits(double whole) {
  if (whole < 18446744073709551616.0) return digits(Wide(uint64_t(whole)));
  const std::array<double, 309>& thresholds = digit_thresholds();
  return uint64_t(std::upper_bound(thresholds.begin(), thresholds.end(), whole) - thresholds.begin());
}

// The characters of printf's "%.Nf" of a finite number, N = `decimals` (0
// to 14), the zeros that end its decimals taken off but one.
uint64_t fixed_characters(double number, int decimals) {
  const uint64_t sign = std::signbit(number) ? 1 : 0;
  const uint64_t point = decimals > 0 ? 1 : 0;
  const double magnitude = std::fabs(number);
  if (magnitude == std::floor(magnitude)) return sign + whole_digits(magnitude) + 2 * point;
  // Not whole, so below 2^53: the mantissa over 2 to the shift, which is
  // more than 0.
  int exponent = 0;
  const uint64_t mantissa = uint64_t(std::ldexp(std::frexp(magnitude, &exponent), 53));
  const int shift = 53 - exponent;
  const Wide unit = TEN_POWERS[size_t(decimals)];
  const Wide scaled = Wide(mantissa) * unit;  // below 2^53 * 10^14, less than 2^100
  Wide rounded = 0;
  if (shift < 128) {
    rounded = scaled >> shift;
    const Wide rest = scaled - (rounded << shift);
    const Wide half = Wide(1) << (shift - 1);
    if (rest > half || (rest == half && (rounded & 1) != 0)) ++rounded;
  }
  uint64_t kept = 0;
  if (decimals > 0) {
    uint64_t part = uint64_t(rounded % unit);
    kept = part == 0 ? 1 : uint64_t(decimals);
    for (; part != 0 && part % 10 == 0; part /= 10) --kept;
  }
  return sign + digits(rounded / unit) + point + kept;
}

// The engine's String::num: `decimals` below 0 stand for 14 less the floor
// of the number's log10 when it is more than 10, and "%f" (6 decimals) where
// that leaves fewer than none.
uint64_t num_characters(double number, int decimals) {
  if (std::isnan(number)) return 3;                   // nan
  if (std::isinf(number)) return number < 0 ? 4 : 3;  // -inf, inf
  if (decimals < 0) {
    const double magnitude = std::fabs(number);
    decimals = magnitude > 10 ? 14 - int(std::floor(std::log10(magnitude))) : 14;
  }
  return fixed_characters(number, decimals < 0 ? 6 : decimals);
}

// The engine's String::num_real of a double (a float Variant, a packed
// array's element) and of a float (a component of a vector or the like);
// with `trailing`, a whole number is followed by ".0".
// A number past a 64-bit integer's range is whole, and its log10 leaves
// fewer than no decimals: "%f", its digits and ".0" whatever `trailing`.
uint64_t real_characters(double number, bool trailing) {
  if (std::isnan(number) || std::isinf(number)) return num_characters(number, 0);
  const double magnitude = std::fabs(number);
  if (magnitude >= 9223372036854775808.0 && number != -9223372036854775808.0)
    return (number < 0 ? 1 : 0) + whole_digits(magnitude) + 2;
  if (number == std::trunc(number)) return integer_characters(int64_t(number)) + (trailing ? 2 : 0);
  return num_characters(number, magnitude > 10 ? 14 - int(std::floor(std::log10(magnitude))) : 14);
}
uint64_t real_characters(float number, bool trailing) {
  if (std::isnan(number) || std::isinf(number)) return num_characters(number, 0);
  const float magnitude = std::fabs(number);
  if (magnitude >= 9223372036854775808.0f && number != -9223372036854775808.0f)
    return (number < 0 ? 1 : 0) + whole_digits(double(magnitude)) + 2;
  if (number == std::trunc(number)) return integer_characters(int64_t(number)) + (trailing ? 2 : 0);
  return num_characters(double(number), magnitude > 10 ? 6 - int(std::floor(std::log10(magnitude))) : 6);
}

// The characters of `count` components written "(a, b, ...)", each as
// `each` writes it.
template <class T, class Each>
uint64_t components(const T* values, size_t count, Each&& each) {
  uint64_t characters = 2 * count;
  for (size_t i = 0; i < count; ++i) characters += each(values[i]);
  return characters;
}
uint64_t trailing_real(float value) { return real_characters(value, true); }
uint64_t colour_component(float value) { return num_characters(double(value), 4); }
uint64_t integer_component(int32_t value) { return integer_characters(value); }

// The characters of a value that is neither a container, a text, a packed
// array, a Callable, a Signal nor an Object, as its type writes it: "(x, y)",
// "[P: (x, y), S: (w, h)]", "[N: (x, y, z), D: d]", "[X: (...), Y: (...),
// Z: (...), O: (...)]" and the like, a quaternion's components and a plane's
// distance without ".0", "RID(n)". Its length is that of its components
// (whatever order the text takes them in), of each vector's brackets and
// separators, and of its labels.
uint64_t small_value(const Variant& value, Variant::Type type) {
  alignas(8) float reals[16] = {};
  alignas(8) int32_t integers[4] = {};
  const auto read = [&](void* out) { to_type(GDExtensionVariantType(type))(out, value._native_ptr()); };
  // `count` components in vectors, after `labels` characters of labels.
  const auto vectors = [&](uint64_t labels, size_t count) {
    read(reals);
    return labels + components(reals, count, trailing_real);
  };
  const auto whole_vectors = [&](uint64_t labels, size_t count) {
    read(integers);
    return labels + components(integers, count, integer_component);
  };
  switch (type) {
    case Variant::NIL: return 6;  // <null>
    case Variant::BOOL: return bool(value) ? 4 : 5;
    case Variant::INT: return integer_characters(int64_t(value));
    case Variant::FLOAT: return real_characters(double(value), true);
    case Variant::VECTOR2: return vectors(0, 2);
    case Variant::VECTOR2I: return whole_vectors(0, 2);
    case Variant::VECTOR3: return vectors(0, 3);
    case Variant::VECTOR3I: return whole_vectors(0, 3);
    case Variant::VECTOR4: return vectors(0, 4);
    case Variant::VECTOR4I: return whole_vectors(0, 4);
    case Variant::RECT2: return vectors(10, 4);  // "[P: ", ", S: ", "]"
    case Variant::RECT2I: return whole_vectors(10, 4);
    case Variant::AABB_TYPE: return vectors(10, 6);
    case Variant::TRANSFORM2D: return vectors(15, 6);   // "[X: ", ", Y: ", ", O: ", "]"
    case Variant::BASIS: return vectors(15, 9);         // "[X: ", ", Y: ", ", Z: ", "]"
    case Variant::TRANSFORM3D: return vectors(20, 12);  // "[X: ", ", Y: ", ", Z: ", ", O: ", "]"
    case Variant::PROJECTION: return vectors(20, 16);   // "[X: ", ", Y: ", ", Z: ", ", W: ", "]"
    case Variant::QUATERNION:
      read(reals);
      return components(reals, 4, [](float component) { return real_characters(component, false); });
    case Variant::PLANE:  // "[N: ", the normal, ", D: ", the distance, "]"
      read(reals);
      return 10 + components(reals, 3, trailing_real) + real_characters(reals[3], false);
    case Variant::COLOR: read(reals); return components(reals, 4, colour_component);
    case Variant::RID_TYPE: {
      uint64_t id = 0;
      read(&id);
      return 5 + integer_characters(int64_t(id));  // RID(n)
    }
    default: return 0;
  }
}

// ---- What a value's text weighs ----

// A text's characters and those its escapes add where it is written in a
// container.
struct Measured {
  uint64_t characters = 0;
  uint64_t escapes = 0;
};

// The characters the engine's c_escape adds to a text it writes in a
// container, quoted: a backslash before each \ " ' and each of the controls
// \a \b \t \n \v \f \r.
constexpr std::array<bool, 128> ESCAPED = [] {
  std::array<bool, 128> escaped{};
  for (const char c : {'\\', '"', '\'', '\a', '\b', '\t', '\n', '\v', '\f', '\r'}) escaped[size_t(c)] = true;
  return escaped;
}();

// A text of `length` characters, read to count its escapes unless it is
// longer than `most` (then only its length, which is already too much).
Measured measure_text(const String& text, int64_t length, uint64_t most) {
  Measured measured{uint64_t(length), 0};
  if (length == 0 || uint64_t(length) > most) return measured;
  const char32_t* at = gde().string_operator_index_const(text._native_ptr(), 0);
  for (int64_t i = 0; i < length; ++i) measured.escapes += at[i] < 128 && ESCAPED[at[i]];
  return measured;
}

// A text that long or shorter is read wherever it is held; a longer one is
// read once, and known after by the buffer it shares.
constexpr int64_t SHORT_TEXT = 32;

struct PairHash {
  size_t operator()(const std::pair<uint64_t, uint64_t>& key) const {
    return std::hash<uint64_t>()(key.first * 0x9E3779B97F4A7C15u ^ key.second);
  }
};

// The text of a value as the engine's str() writes it, weighed part by part
// as far as `most` characters, each part the engine shares among the values
// holding it measured once: a String's characters (its buffer, by the
// address of its first character), a StringName's and a NodePath's (by the
// engine's one record of each), a packed array's elements (by its buffer),
// a Callable's and a Signal's names (by the words of its value: its method
// or signal's name and its object, or its custom part) and an object's class
// as such a name writes it (by the object's id). Met again, a part weighs
// what it weighed without being read again. A part that would take the
// text past `most` is read only as far as that: the weighing stops there.
class TextWeight {
 public:
  explicit TextWeight(uint64_t most) : most_(most) {}

  // Adds `characters` to the text written so far; false once the writing
  // is past the most.
  bool add(uint64_t characters) {
    written_ = saturated_sum(written_, characters);
    return within();
  }
  // Adds what the engine's copies on its way to the text cost (a nested
  // container's text, copied into the one holding it), in quarters of a
  // character written: the engine copies a text of millions of characters
  // at about a quarter of what writing it costs, and into a Dictionary's
  // text twice that; false once the writing is past the most.
  bool copy(uint64_t quarters) {
    copied_ = saturated_sum(copied_, quarters);
    return within();
  }
  uint64_t written() const { return written_; }
  uint64_t copied() const { return copied_; }
  // The characters written, with what the copies cost.
  uint64_t writing() const { return saturated_sum(written_, copied_ / 4); }
  // What may still be written.
  uint64_t left() const { return within() ? most_ - writing() : 0; }

  // What `value`, neither an Array nor a Dictionary, adds to the text of the
  // container holding it, where a text is written quoted ("..", &"..",
  // ^".."); past what is left, as far as it was weighed.
  uint64_t entry(const Variant& value, Variant::Type type) {
    switch (type) {
      case Variant::STRING: return quoted(String(value), left());
      case Variant::STRING_NAME: {
        const Measured measured = name(StringName(value), left());
        return 3 + measured.characters + measured.escapes;
      }
      case Variant::NODE_PATH: {
        const Measured measured = path(NodePath(value), left());
        return 3 + measured.characters + measured.escapes;
      }
      default: return alone(value, type);
    }
  }

  // What `value`, neither an Array nor a Dictionary, writes alone: a text as
  // it is.
  uint64_t alone(const Variant& value, Variant::Type type) {
    switch (type) {
      case Variant::STRING:
      case Variant::STRING_NAME:
      case Variant::NODE_PATH: return uint64_t(String(value).length());
      case Variant::CALLABLE: return callable(value);
      case Variant::SIGNAL: return signal(value);
      case Variant::PACKED_BYTE_ARRAY:
        return packed<PackedByteArray>(value, [](uint8_t n) { return n < 10 ? 1 : n < 100 ? 2 : 3; });
      case Variant::PACKED_INT32_ARRAY:
        return packed<PackedInt32Array>(value, [](int32_t n) { return integer_characters(n); });
      case Variant::PACKED_INT64_ARRAY:
        return packed<PackedInt64Array>(value, [](int64_t n) { return integer_characters(n); });
      // Each element a float Variant: the float32's as a double.
      case Variant::PACKED_FLOAT32_ARRAY:
        return packed<PackedFloat32Array>(value, [](float n) { return real_characters(double(n), true); });
      case Variant::PACKED_FLOAT64_ARRAY:
        return packed<PackedFloat64Array>(value, [](double n) { return real_characters(n, true); });
      case Variant::PACKED_VECTOR2_ARRAY:
        return packed<PackedVector2Array>(value, [](const Vector2& v) {
          const float values[] = {v.x, v.y};
          return components(values, 2, trailing_real);
        });
      case Variant::PACKED_VECTOR3_ARRAY:
        return packed<PackedVector3Array>(value, [](const Vector3& v) {
          const float values[] = {v.x, v.y, v.z};
          return components(values, 3, trailing_real);
        });
      case Variant::PACKED_VECTOR4_ARRAY:
        return packed<PackedVector4Array>(value, [](const Vector4& v) {
          const float values[] = {v.x, v.y, v.z, v.w};
          return components(values, 4, trailing_real);
        });
      case Variant::PACKED_COLOR_ARRAY:
        return packed<PackedColorArray>(value, [](const Color& c) {
          const float values[] = {c.r, c.g, c.b, c.a};
          return components(values, 4, colour_component);
        });
      case Variant::PACKED_STRING_ARRAY:
        return packed<PackedStringArray>(value,
                                         [this](const String& text, uint64_t most) { return quoted(text, most); });
      default: return small_value(value, type);
    }
  }

 private:
  // A text written quoted, read once where it is long (unless it alone
  // passes `most`).
  uint64_t quoted(const String& text, uint64_t most) {
    const int64_t length = text.length();
    if (length <= SHORT_TEXT || uint64_t(length) > most) {
      const Measured measured = measure_text(text, length, most);
      return 2 + measured.characters + measured.escapes;
    }
    const auto id = reinterpret_cast<uintptr_t>(gde().string_operator_index_const(text._native_ptr(), 0));
    auto known = texts_.find(id);
    if (known == texts_.end()) known = texts_.emplace(id, measure_text(text, length, most)).first;
    return 2 + known->second.characters + known->second.escapes;
  }

  // A StringName's text (its escapes counted unless it passes `most`).
  Measured name(const StringName& interned, uint64_t most) {
    const uintptr_t id = reference_identity(interned._native_ptr());
    if (id == 0) return {};
    if (const auto known = names_.find(id); known != names_.end()) return known->second;
    const String text(interned);
    const int64_t length = text.length();
    const Measured measured = measure_text(text, length, most);
    if (uint64_t(length) <= most) names_.emplace(id, measured);
    return measured;
  }

  // A NodePath's text: "/" where it is absolute, its names with "/" between
  // them, then each subname after ":", each name a StringName.
  Measured path(const NodePath& node_path, uint64_t most) {
    const uintptr_t id = reference_identity(node_path._native_ptr());
    if (id == 0) return {};
    if (const auto known = paths_.find(id); known != paths_.end()) return known->second;
    Measured measured;
    const auto add_name = [&](const StringName& part) {
      const Measured one = name(part, most);
      measured.characters = saturated_sum(measured.characters, one.characters);
      measured.escapes = saturated_sum(measured.escapes, one.escapes);
    };
    if (gen::NodePath_is_absolute(node_path)) measured.characters = 1;
    const int64_t names = gen::NodePath_get_name_count(node_path);
    for (int64_t i = 0; i < names && measured.characters <= most; ++i) {
      if (i > 0) ++measured.characters;
      add_name(gen::NodePath_get_name(node_path, i));
    }
    const int64_t subnames = gen::NodePath_get_subname_count(node_path);
    for (int64_t i = 0; i < subnames && measured.characters <= most; ++i) {
      ++measured.characters;
      add_name(gen::NodePath_get_subname(node_path, i));
    }
    if (measured.characters <= most) paths_.emplace(id, measured);
    return measured;
  }

  // A packed array's text: "[" and "]" around its elements, ", " between
  // them, each element weighed by `each` (given what is left of `most`
  // before it, where it takes that). Measured once, as far as the most.
  template <class A, class Each>
  uint64_t packed(const Variant& value, Each&& each) {
    const A array = value;
    const int64_t size = array.size();
    if (size == 0) return 2;
    const auto id = reinterpret_cast<uintptr_t>(array.ptr());
    if (const auto known = packed_.find(id); known != packed_.end()) return known->second;
    const uint64_t most = left();
    uint64_t characters = 2 * uint64_t(size);
    const auto* element = array.ptr();
    for (int64_t i = 0; i < size && characters <= most; ++i) {
      if constexpr (std::is_invocable_v<Each, decltype(element[i]), uint64_t>)
        characters = saturated_sum(characters, each(element[i], most - std::min(most, characters)));
      else
        characters += each(element[i]);
    }
    if (characters <= most) packed_.emplace(id, characters);
    return characters;
  }

  // A Callable's text: "null::null" for none, a custom one's own (a lambda's
  // name, or what a bound one calls), and for any other the object's class
  // as a Callable writes it ("null" where it is gone), "::" and the
  // method's name.
  uint64_t callable(const Variant& value) {
    const Callable held = value;
    uint64_t words[2];
    static_assert(sizeof words == sizeof held);
    std::memcpy(words, held._native_ptr(), sizeof words);
    const std::pair<uint64_t, uint64_t> key{words[0], words[1]};
    if (const auto known = callables_.find(key); known != callables_.end()) return known->second;
    uint64_t characters = 10;
    if (gen::Callable_is_custom(held))
      characters = uint64_t(value.stringify().length());
    else if (!gen::Callable_is_null(held))
      characters = saturated_sum(object_class(uint64_t(gen::Callable_get_object_id(held)), Variant::CALLABLE) + 2,
                                 name(gen::Callable_get_method(held), left()).characters);
    callables_.emplace(key, characters);
    return characters;
  }

  // A Signal's text: the object's class as a Signal writes it ("null" where
  // it is gone), "::[signal]" and the signal's name.
  uint64_t signal(const Variant& value) {
    Variant held = value;
    const Variant id = call(held, "get_object_id");
    const StringName signal_name = call(held, "get_name");
    const std::pair<uint64_t, uint64_t> key{reference_identity(signal_name._native_ptr()), uint64_t(int64_t(id))};
    if (const auto known = signals_.find(key); known != signals_.end()) return known->second;
    const uint64_t characters =
        saturated_sum(object_class(key.second, Variant::SIGNAL) + 10, name(signal_name, left()).characters);
    signals_.emplace(key, characters);
    return characters;
  }

  static Variant call(Variant& self, const char* method) {
    const StringName method_name(method);
    Variant result;
    GDExtensionCallError error{};
    gde().variant_call(self._native_ptr(), method_name._native_ptr(), nullptr, 0, result._native_ptr(), &error);
    return result;
  }

  // The object's class as a Callable (`type`) or a Signal writes it before
  // its name ("Node", "Node(script.gd)", a script's class name): the text of
  // one made of the object and a name of one character, less that name and
  // what comes before it; "null" for an object that is gone.
  uint64_t object_class(uint64_t id, Variant::Type type) {
    const std::pair<uint64_t, uint64_t> key{id, uint64_t(type)};
    if (const auto known = classes_.find(key); known != classes_.end()) return known->second;
    uint64_t characters = 4;  // null
    if (GDExtensionObjectPtr object = id == 0 ? nullptr : gde().object_get_instance_from_id(id)) {
      Variant held;
      from_type(GDEXTENSION_VARIANT_TYPE_OBJECT)(held._native_ptr(), &object);
      const Variant one_character = StringName("x");
      const GDExtensionConstVariantPtr args[] = {held._native_ptr(), one_character._native_ptr()};
      Variant probe;
      GDExtensionCallError error{};
      gde().variant_construct(GDExtensionVariantType(type), probe._native_ptr(), args, 2, &error);
      const uint64_t after = type == Variant::SIGNAL ? 11 : 3;  // "::[signal]x", "::x"
      const auto length = uint64_t(probe.stringify().length());
      if (error.error == GDEXTENSION_CALL_OK && length >= after) characters = length - after;
    }
    classes_.emplace(key, characters);
    return characters;
  }

  bool within() const { return writing() <= most_; }

  uint64_t most_;
  uint64_t written_ = 0;
  uint64_t copied_ = 0;
  std::unordered_map<uintptr_t, Measured> texts_, names_, paths_;
  std::unordered_map<uintptr_t, uint64_t> packed_;
  std::unordered_map<std::pair<uint64_t, uint64_t>, uint64_t, PairHash> callables_, signals_, classes_;
};

}  // namespace

Variant::Nesting Variant::nesting(int levels, uint64_t most, uint64_t* characters, bool* objects,
                                  uint64_t* writing) const {
  TextWeight text(most);
  bool met_object = false;
  const auto found = [&](Nesting nesting) {
    if (characters) *characters = text.written();
    if (objects) *objects = met_object;
    if (writing) *writing = text.writing();
    return nesting;
  };
  const Type type = get_type();
  met_object = type == OBJECT;
  // A text alone is its own text, whatever its length: the engine's str()
  // hands it back (a NodePath's joined once).
  if (type == STRING || type == STRING_NAME || type == NODE_PATH) {
    text.add(text.alone(*this, type));
    return found(Nesting::WITHIN);
  }
  if (!is_container(type)) return found(text.add(text.alone(*this, type)) ? Nesting::WITHIN : Nesting::LONGER);
  if (levels < 1) return found(Nesting::DEEPER);
  // The containers on the path from the value down to the one looked into,
  // each with what it holds (an Array's elements, or a Dictionary's keys,
  // then its values), how many levels it spans, itself the first, and the
  // characters written before it.
  struct Step {
    uintptr_t id;
    Array held, more;
    int64_t next = 0;
    int height = 1;
    uint64_t before = 0, copied_before = 0;
    // What copying this container's text into the one holding it costs, in
    // quarters of its characters: one into an Array's, two into a
    // Dictionary's (into the entry, the entry into the text).
    uint64_t copies = 1;
    bool dictionary = false;
  };
  // (At most `levels` of them: whether one is on it is looked up along it.)
  std::vector<Step> path;
  const auto on_path = [&](uintptr_t id) {
    return std::any_of(path.begin(), path.end(), [id](const Step& step) { return step.id == id; });
  };
  // The containers looked into whole: the levels each spans and its text's characters.
  struct Span {
    int height;
    uint64_t characters, copied;
  };
  std::unordered_map<uintptr_t, Span> spans;
  // Enters a container met for the first time, its brackets and separators
  // written: "[" and "]" around an Array's elements, ", " between them; "{ "
  // and " }" around a Dictionary's entries, ", " between them and ": "
  // between each key and its value ("{  }" when it has none). False once the
  // text is past the most.
  const auto enter = [&](const Variant& container, uint64_t copies) {
    Step step;
    step.before = text.written();
    step.copied_before = text.copied();
    step.copies = copies;
    uint64_t separators = 0;
    if (container.get_type() == ARRAY) {
      step.held = container;
      step.id = reference_identity(step.held._native_ptr());
      separators = 2 * uint64_t(std::max<int64_t>(step.held.size(), 1));
    } else {
      const Dictionary dictionary = container;
      step.dictionary = true;
      step.id = reference_identity(dictionary._native_ptr());
      step.held = dictionary.keys();
      step.more = dictionary.values();
      const auto entries = uint64_t(step.held.size());
      separators = entries == 0 ? 4 : 4 * entries + 2;
    }
    path.push_back(std::move(step));
    return text.add(separators);
  };
  // A container holding itself or nesting too deep is not looked into (the
  // first found is said), and the weighing goes on past it, so that an
  // Object among the other parts within the most is met.
  std::optional<Nesting> refused;
  const auto refuse = [&](Nesting nesting) {
    if (!refused) refused = nesting;
  };
  const auto ended = [&](Nesting nesting) { return found(refused.value_or(nesting)); };
  if (!enter(*this, 0)) return ended(Nesting::LONGER);
  while (!path.empty()) {
    Step& step = path.back();
    const int64_t held = step.held.size();
    if (step.next == held + step.more.size()) {
      const uintptr_t id = step.id;
      const uint64_t copies = step.copies;
      const Span span{step.height, text.written() - step.before, text.copied() - step.copied_before};
      path.pop_back();
      spans.emplace(id, span);
      if (!path.empty()) path.back().height = std::max(path.back().height, span.height + 1);
      if (!text.copy(saturated_product(span.characters, copies))) return ended(Nesting::LONGER);
      continue;
    }
    const int64_t i = step.next++;
    const Variant& item = i < held ? step.held[i] : step.more[i - held];
    const Type item_type = item.get_type();
    if (!is_container(item_type)) {
      met_object = met_object || item_type == OBJECT;
      if (!text.add(text.entry(item, item_type))) return ended(Nesting::LONGER);
      continue;
    }
    const uint64_t copies = step.dictionary ? 2 : 1;
    // A container met again is written out again, whole; its entries are
    // weighed where it is first met.
    const uintptr_t id =
        reference_identity(item_type == ARRAY ? Array(item)._native_ptr() : Dictionary(item)._native_ptr());
    if (on_path(id)) {
      refuse(Nesting::HOLDS_ITSELF);
      continue;
    }
    // The item's own level is one below the path's.
    const int above = int(path.size());
    if (const auto known = spans.find(id); known != spans.end()) {
      if (above + known->second.height > levels) {
        refuse(Nesting::DEEPER);
        continue;
      }
      step.height = std::max(step.height, known->second.height + 1);
      if (!text.add(known->second.characters) ||
          !text.copy(saturated_sum(known->second.copied, saturated_product(known->second.characters, copies))))
        return ended(Nesting::LONGER);
      continue;
    }
    if (above + 1 > levels) {
      refuse(Nesting::DEEPER);
      continue;
    }
    if (!enter(item, copies)) return ended(Nesting::LONGER);
  }
  return ended(Nesting::WITHIN);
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
