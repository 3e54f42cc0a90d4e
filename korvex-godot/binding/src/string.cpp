// String, StringName and NodePath through the engine's own constructors,
// operators and destructors (each looked up once). Bytes become an engine
// text here and nowhere else: well-formed UTF-8 goes to the engine as it is,
// and any other bytes are decoded first (engine_text), so that the engine
// never meets a sequence it would report while making the text.
#include "godot/string.hpp"

#include "godot/gen/builtins.hpp"
#include "godot/interface.hpp"
#include "korvex/base/utf8.hpp"

namespace godot {

using detail::gde;

namespace {

// The engine's functions of one builtin type, looked up once.
struct TypeFunctions {
  explicit TypeFunctions(GDExtensionVariantType type)
      : copy(detail::constructor(type, 1)), destroy(detail::destructor(type)) {}
  GDExtensionPtrConstructor copy;
  GDExtensionPtrDestructor destroy;
};

const TypeFunctions& string_functions() {
  static const TypeFunctions f(GDEXTENSION_VARIANT_TYPE_STRING);
  return f;
}
const TypeFunctions& string_name_functions() {
  static const TypeFunctions f(GDEXTENSION_VARIANT_TYPE_STRING_NAME);
  return f;
}
const TypeFunctions& node_path_functions() {
  static const TypeFunctions f(GDEXTENSION_VARIANT_TYPE_NODE_PATH);
  return f;
}

bool evaluate_equal(GDExtensionVariantType type, const void* a, const void* b) {
  static const GDExtensionPtrOperatorEvaluator strings = gde().variant_get_ptr_operator_evaluator(
      GDEXTENSION_VARIANT_OP_EQUAL, GDEXTENSION_VARIANT_TYPE_STRING, GDEXTENSION_VARIANT_TYPE_STRING);
  static const GDExtensionPtrOperatorEvaluator names = gde().variant_get_ptr_operator_evaluator(
      GDEXTENSION_VARIANT_OP_EQUAL, GDEXTENSION_VARIANT_TYPE_STRING_NAME, GDEXTENSION_VARIANT_TYPE_STRING_NAME);
  bool equal = false;
  (type == GDEXTENSION_VARIANT_TYPE_STRING ? strings : names)(a, b, &equal);
  return equal;
}

// Hands `make` the bytes as the engine takes them: well-formed UTF-8 as it
// is (one validation pass over it), any other with each maximal ill-formed
// part replaced by U+FFFD. The engine would print an error for such a part
// while it made the text, and a logger a game added runs on that line: it
// may free the object whose call is making the text.
template <class Make>
void engine_text(std::string_view bytes, Make make) {
  if (!korvex_base::utf8::first_invalid(bytes)) return make(bytes);
  const std::string decoded = korvex_base::utf8::lossy(bytes);
  make(std::string_view(decoded));
}

}  // namespace

// ---- String ----

String::String(std::string_view text) {
  engine_text(text, [this](std::string_view utf8) {
    gde().string_new_with_utf8_chars_and_len2(opaque_, utf8.data(), GDExtensionInt(utf8.size()));
  });
}

String::String(const String& other) {
  const GDExtensionConstTypePtr args[] = {other.opaque_};
  string_functions().copy(opaque_, args);
}

String& String::operator=(const String& other) {
  if (this != &other) {
    String copy(other);
    *this = std::move(copy);
  }
  return *this;
}

String& String::operator=(String&& other) noexcept {
  if (this != &other) {
    string_functions().destroy(opaque_);
    take(other);
  }
  return *this;
}

String::~String() { string_functions().destroy(opaque_); }

String String::num_int64(int64_t value) { return gen::String_num_int64(value, 10, false); }

String String::num(double value) { return gen::String_num(value, -1); }

std::string String::utf8() const {
  const GDExtensionInt size = gde().string_to_utf8_chars(opaque_, nullptr, 0);
  std::string bytes(size_t(size), '\0');
  if (size > 0) gde().string_to_utf8_chars(opaque_, bytes.data(), size);
  return bytes;
}

int64_t String::length() const { return gen::String_length(*this); }

String String::substr(int64_t from, int64_t length) const { return gen::String_substr(*this, from, length); }

String String::replace(const String& what, const String& with) const { return gen::String_replace(*this, what, with); }

String String::operator+(const String& other) const {
  String sum(*this);
  sum += other;
  return sum;
}

String& String::operator+=(const String& other) {
  gde().string_operator_plus_eq_string(opaque_, other.opaque_);
  return *this;
}

bool String::operator==(const String& other) const {
  return evaluate_equal(GDEXTENSION_VARIANT_TYPE_STRING, opaque_, other.opaque_);
}

// ---- StringName ----

StringName::StringName(std::string_view text) {
  engine_text(text, [this](std::string_view utf8) {
    gde().string_name_new_with_utf8_chars_and_len(opaque_, utf8.data(), GDExtensionInt(utf8.size()));
  });
}

StringName::StringName(const String& text) {
  static const GDExtensionPtrConstructor from_string = detail::constructor(GDEXTENSION_VARIANT_TYPE_STRING_NAME, 2);
  const GDExtensionConstTypePtr args[] = {text._native_ptr()};
  from_string(opaque_, args);
}

StringName::StringName(const StringName& other) {
  const GDExtensionConstTypePtr args[] = {other.opaque_};
  string_name_functions().copy(opaque_, args);
}

StringName& StringName::operator=(const StringName& other) {
  if (this != &other) {
    StringName copy(other);
    *this = std::move(copy);
  }
  return *this;
}

StringName& StringName::operator=(StringName&& other) noexcept {
  if (this != &other) {
    string_name_functions().destroy(opaque_);
    take(other);
  }
  return *this;
}

StringName::~StringName() { string_name_functions().destroy(opaque_); }

StringName::operator String() const {
  static const GDExtensionPtrConstructor from_name = detail::constructor(GDEXTENSION_VARIANT_TYPE_STRING, 2);
  String text;
  const GDExtensionConstTypePtr args[] = {opaque_};
  string_functions().destroy(text._native_ptr());
  from_name(text._native_ptr(), args);
  return text;
}

bool StringName::is_empty() const { return str().is_empty(); }

bool StringName::operator==(const StringName& other) const {
  return evaluate_equal(GDEXTENSION_VARIANT_TYPE_STRING_NAME, opaque_, other.opaque_);
}

// ---- NodePath ----

NodePath::NodePath(const String& text) {
  static const GDExtensionPtrConstructor from_string = detail::constructor(GDEXTENSION_VARIANT_TYPE_NODE_PATH, 2);
  const GDExtensionConstTypePtr args[] = {text._native_ptr()};
  from_string(opaque_, args);
}

NodePath::NodePath(const NodePath& other) {
  const GDExtensionConstTypePtr args[] = {other.opaque_};
  node_path_functions().copy(opaque_, args);
}

NodePath& NodePath::operator=(const NodePath& other) {
  if (this != &other) {
    node_path_functions().destroy(opaque_);
    const GDExtensionConstTypePtr args[] = {other.opaque_};
    node_path_functions().copy(opaque_, args);
  }
  return *this;
}

NodePath::~NodePath() { node_path_functions().destroy(opaque_); }

NodePath::operator String() const {
  static const GDExtensionPtrConstructor from_path = detail::constructor(GDEXTENSION_VARIANT_TYPE_STRING, 3);
  String text;
  const GDExtensionConstTypePtr args[] = {opaque_};
  string_functions().destroy(text._native_ptr());
  from_path(text._native_ptr(), args);
  return text;
}

}  // namespace godot
