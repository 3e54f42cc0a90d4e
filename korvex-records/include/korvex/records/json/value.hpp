// A JSON document as the strict reader gives it: every value with the byte
// range it was read from, objects with their members in document order (a
// name given twice stays twice: the record readers decide what that means).
//
//   auto value = json::parse(text);
//   if (!value) return Err(value.error().text());
//   if (const json::Value* name = value->find("name"); name && name->is_string()) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/text/span.hpp"

namespace korvex_records::json {

enum class Kind : std::uint8_t { null, boolean, integer, floating, string, array, object };

struct Member;

struct Value {
  Kind kind = Kind::null;
  bool boolean = false;
  // An integer literal that fits a 64-bit integer: its magnitude and sign
  // (`negative` only below zero, where the magnitude is at most 2^63).
  bool negative = false;
  std::uint64_t magnitude = 0;
  // A literal with a fraction or exponent, or an integer too large for 64 bits.
  double number = 0;
  std::string text;             // a string's decoded text
  std::vector<Value> items;     // an array's elements
  std::vector<Member> members;  // an object's members, in document order
  text::Span span;              // the bytes the value was read from

  bool is_null() const { return kind == Kind::null; }
  bool is_string() const { return kind == Kind::string; }
  bool is_object() const { return kind == Kind::object; }
  bool is_array() const { return kind == Kind::array; }
  // The first member named `key`, or null.
  const Value* find(std::string_view key) const;

  static Value make_string(std::string text);
  static Value make_unsigned(std::uint64_t value);
  static Value make_integer(std::int64_t value);
  static Value make_float(double value);
  static Value make_bool(bool value);
};

struct Member {
  std::string key;
  text::Span key_span;  // the key's quoted text
  Value value;
};

// Structural equality (spans are not compared).
bool operator==(const Value& a, const Value& b);

}  // namespace korvex_records::json
