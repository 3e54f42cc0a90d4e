// A JSON document read into one flat list of values, for readers that walk
// the document once and keep nothing of it (the records): no vector per
// array or object and no string per text. The strict reader's grammar,
// limits and errors are the same as json::parse's, byte for byte.
//
//   auto document = json::parse_flat(text);   // `text` must outlive the document
//   if (!document) return Err(document.error().text());
//   const json::FlatValue& root = document->root();
//
// Values lie in document order: each array or object is followed by its
// elements or members, each with everything inside it; `size` counts a value
// and all that lies inside it, so the value after it is `size` places on.
// A member's name is kept on its value. Texts without escapes are views of
// the source text; the others are decoded into the document's own buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/value.hpp"
#include "korvex/records/text/span.hpp"
#include "korvex/result.hpp"

namespace korvex_records::json {

struct FlatValue {
  Kind kind = Kind::null;
  bool boolean = false;
  bool negative = false;  // an integer below zero (its magnitude at most 2^63)
  union {
    std::uint64_t magnitude = 0;  // an integer that fits 64 bits
    double number;                // a literal with a fraction or exponent, or beyond 64 bits
  };
  const char* text = nullptr;  // a string's decoded text
  std::size_t text_size = 0;
  const char* key = nullptr;  // the member's decoded name, for the values of an object
  std::size_t key_size = 0;
  std::size_t count = 0;  // an array's elements or an object's members
  std::size_t size = 1;   // this value and all inside it
  text::Span span;        // the bytes the value was read from
  text::Span key_span;    // the member's quoted name

  std::string_view string() const { return {text, text_size}; }
  std::string_view name() const { return {key, key_size}; }
  // The first element or member, and the value after this one with all it holds.
  const FlatValue* first() const { return this + 1; }
  const FlatValue* after() const { return this + size; }
};

class FlatDocument;
korvex::Result<FlatDocument, ParseError> parse_flat(std::string_view text);

class FlatDocument {
 public:
  const FlatValue& root() const { return values_.front(); }
  std::size_t value_count() const { return values_.size(); }

 private:
  friend korvex::Result<FlatDocument, ParseError> parse_flat(std::string_view text);
  std::vector<FlatValue> values_;
  std::vector<char> decoded_;  // texts with escapes; never grows once read
};

// Reads `text` as exactly one JSON value, as json::parse does, with the same
// errors at the same places.
korvex::Result<FlatDocument, ParseError> parse_flat(std::string_view text);

// The value and all it holds as the tree json::parse gives, spans included.
Value to_value(const FlatValue& value);

}  // namespace korvex_records::json
