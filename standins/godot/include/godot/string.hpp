// String, StringName and NodePath of the stand-in: UTF-8 text values.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace godot {

// Text is held as UTF-8 bytes in one std::string. StringName and NodePath below wrap a String
// rather than interning names, so comparing two of them compares the text itself. Equality and
// ordering work on bytes, with no case folding or normalisation.
class String {
 public:
  String() = default;
  // A null pointer becomes the empty string; StringName and NodePath get the same rule, as they
  // build their String here.
  String(const char* text) : text_(text ? text : "") {}
  String(std::string text) : text_(std::move(text)) {}
  String(std::string_view text) : text_(text) {}

  static String utf8(std::string_view bytes) { return String(bytes); }
  static String num_int64(int64_t value) { return String(std::to_string(value)); }
  static String num(double value);

  // Gives bytes, so its size() can exceed length(): "é" is one character but two bytes.
  const std::string& utf8() const { return text_; }
  const char* c_str() const { return text_.c_str(); }
  bool is_empty() const { return text_.empty(); }
  int64_t length() const;  // in characters
  String replace(const String& what, const String& with) const;

  String operator+(const String& other) const { return String(text_ + other.text_); }
  String& operator+=(const String& other) {
    text_ += other.text_;
    return *this;
  }
  bool operator==(const String& other) const = default;
  // Unlike the constructor, this needs a non-null pointer.
  bool operator==(const char* other) const { return text_ == other; }
  auto operator<=>(const String& other) const = default;

 private:
  std::string text_;
};

// Lets a literal stand on the left, as in "Class '" + name.
inline String operator+(const char* left, const String& right) { return String(left) + right; }

class StringName {
 public:
  StringName() = default;
  StringName(const char* text) : name_(text) {}
  StringName(const String& text) : name_(text) {}
  StringName(std::string text) : name_(std::move(text)) {}
  operator String() const { return name_; }
  const String& str() const { return name_; }
  const char* c_str() const { return name_.c_str(); }
  bool is_empty() const { return name_.is_empty(); }
  bool operator==(const StringName& other) const = default;
  auto operator<=>(const StringName& other) const = default;

 private:
  String name_;
};

class NodePath {
 public:
  NodePath() = default;
  NodePath(const char* text) : path_(text) {}
  NodePath(const String& text) : path_(text) {}
  operator String() const { return path_; }
  const String& str() const { return path_; }
  bool operator==(const NodePath& other) const = default;

 private:
  String path_;
};

}  // namespace godot

template <>
struct std::hash<godot::String> {
  // Hashes the same bytes that operator== compares, so equal strings land in the same bucket.
  size_t operator()(const godot::String& s) const noexcept { return std::hash<std::string>()(s.utf8()); }
};
template <>
struct std::hash<godot::StringName> {
  size_t operator()(const godot::StringName& s) const noexcept { return std::hash<godot::String>()(s.str()); }
};
