// String, StringName and NodePath: the engine's own text values, held in
// storage of the engine's size and made, copied, compared and freed by the
// engine's constructors, operators and destructors. Text crosses as UTF-8:
// bytes that aren't (an addon's message, a name from a folder listing) are
// made into a text with U+FFFD for each ill-formed part, by the library and
// not the engine, which would print an error (and run a game's logger) while
// it made the text.
//
// A default value (all zero bytes) is the engine's empty value of each, so
// that making an empty one calls nothing.
#pragma once

#include <compare>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>

#include "godot/gen/layout.hpp"

namespace godot {

class String {
 public:
  String() = default;
  String(const char* text) : String(std::string_view(text ? text : "")) {}
  String(const std::string& text) : String(std::string_view(text)) {}
  String(std::string_view text);
  String(const String& other);
  String(String&& other) noexcept { take(other); }
  String& operator=(const String& other);
  String& operator=(String&& other) noexcept;
  ~String();

  static String utf8(std::string_view bytes) { return String(bytes); }
  static String num_int64(int64_t value);
  static String num(double value);

  // The text as UTF-8.
  std::string utf8() const;
  bool is_empty() const { return length() == 0; }
  int64_t length() const;  // in characters
  // At most `length` characters from `from` (the engine's substr).
  String substr(int64_t from, int64_t length) const;
  String replace(const String& what, const String& with) const;

  String operator+(const String& other) const;
  String& operator+=(const String& other);
  bool operator==(const String& other) const;
  bool operator==(const char* other) const { return *this == String(other); }
  // Both hold the one text the engine made (copies of one String), not two equal ones.
  bool same_as(const String& other) const { return std::memcmp(opaque_, other.opaque_, sizeof opaque_) == 0; }
  std::strong_ordering operator<=>(const String& other) const { return utf8() <=> other.utf8(); }

  void* _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  void take(String& other) noexcept {
    std::memcpy(opaque_, other.opaque_, sizeof opaque_);
    std::memset(other.opaque_, 0, sizeof opaque_);
  }
  alignas(8) uint8_t opaque_[layout::SIZE_String] = {};
};

inline String operator+(const char* left, const String& right) { return String(left) + right; }

class StringName {
 public:
  StringName() = default;
  StringName(const char* text) : StringName(std::string_view(text ? text : "")) {}
  StringName(const std::string& text) : StringName(std::string_view(text)) {}
  StringName(std::string_view text);
  StringName(const String& text);
  StringName(const StringName& other);
  StringName(StringName&& other) noexcept { take(other); }
  StringName& operator=(const StringName& other);
  StringName& operator=(StringName&& other) noexcept;
  ~StringName();

  operator String() const;
  String str() const { return String(*this); }
  bool is_empty() const;
  bool operator==(const StringName& other) const;
  std::strong_ordering operator<=>(const StringName& other) const { return str() <=> other.str(); }

  void* _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  void take(StringName& other) noexcept {
    std::memcpy(opaque_, other.opaque_, sizeof opaque_);
    std::memset(other.opaque_, 0, sizeof opaque_);
  }
  alignas(8) uint8_t opaque_[layout::SIZE_StringName] = {};
};

class NodePath {
 public:
  NodePath() = default;
  NodePath(const char* text) : NodePath(String(text)) {}
  NodePath(const String& text);
  NodePath(const NodePath& other);
  NodePath& operator=(const NodePath& other);
  ~NodePath();

  operator String() const;
  String str() const { return String(*this); }
  bool operator==(const NodePath& other) const { return str() == other.str(); }

  void* _native_ptr() const { return const_cast<uint8_t*>(opaque_); }

 private:
  alignas(8) uint8_t opaque_[layout::SIZE_NodePath] = {};
};

static_assert(sizeof(String) == layout::SIZE_String);
static_assert(sizeof(StringName) == layout::SIZE_StringName);
static_assert(sizeof(NodePath) == layout::SIZE_NodePath);

}  // namespace godot

template <>
struct std::hash<godot::String> {
  size_t operator()(const godot::String& s) const noexcept { return std::hash<std::string>()(s.utf8()); }
};
template <>
struct std::hash<godot::StringName> {
  size_t operator()(const godot::StringName& s) const noexcept { return std::hash<godot::String>()(s.str()); }
};
