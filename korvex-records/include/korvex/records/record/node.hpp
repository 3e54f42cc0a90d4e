// What the record readers need of a parsed document, whatever its syntax.
// A document tree takes part by specializing `NodeTraits` (the JSON tree in
// record/json.hpp, the TOML tree in record/toml.hpp):
//
//   template <> struct NodeTraits<MyValue> {
//     static constexpr Syntax syntax = Syntax::toml;
//     static Kind kind(const MyValue&);
//     static std::string_view string(const MyValue&);
//     static Integer integer(const MyValue&);
//     static double floating(const MyValue&);        // the literal's value
//     static bool float_overflow(const MyValue&);    // literal beyond the f64 range
//     static bool boolean(const MyValue&);
//     static std::size_t size(const MyValue&);       // elements of an array
//     static const MyValue& element(const MyValue&, std::size_t);
//     // Optional: calls f(element) for each element in order until f gives
//     // an error, for a tree whose elements are not reached by index at once.
//     template <class F> static std::optional<Error> elements(const MyValue&, F&& f);
//     // Calls f(key, key_span, value) for each entry of a table in `order`
//     // (a tree may only know one order) until f gives an error.
//     template <class F> static std::optional<Error> entries(const MyValue&, KeyOrder order, F&& f);
//     static text::Span span(const MyValue&);
//     // Optional, for reads that own the tree (record::read_owned): the
//     // tree's own text of a string, and entries(...) handing f the key as
//     // the tree's own std::string&, both to be moved out.
//     static std::string& owned_string(const MyValue&);
//     template <class F> static std::optional<Error> owned_entries(const MyValue&, KeyOrder order, F&& f);
//     // Optional too: empties a table or an array once such a read is done
//     // with it, so that its memory goes back while it is still in the cache.
//     static void release(const MyValue&);
//   };
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/records/record/error.hpp"
#include "korvex/records/text/span.hpp"

namespace korvex_records::record {

enum class Kind : std::uint8_t { string, integer, floating, boolean, datetime, array, table, null };

// An integer literal: sign and magnitude up to 128 bits; `overflow` when the
// literal fits neither a signed nor an unsigned 128-bit integer.
struct Integer {
  bool negative = false;
  unsigned __int128 magnitude = 0;
  bool overflow = false;

  bool fits_i64() const;
  bool fits_u64() const;
  bool fits_i128() const;
  std::string decimal() const;
};

// The order in which a table's keys are visited: ascending byte order of the
// key texts (as router manifests and scenario files are read) or the order of
// the document (as content records and all JSON are read).
enum class KeyOrder : std::uint8_t { sorted, document };

struct ReadOptions {
  KeyOrder order = KeyOrder::sorted;
};

template <class N>
struct NodeTraits;

// Texts that describe a value found, as "invalid type" messages write them:
// "string \"x\"", "integer `5`", "integer `{}` as i128", "floating point `2.5`",
// "boolean `true`", "sequence", "map", "null".
std::string describe_string(std::string_view text);
std::string describe_integer(const Integer& value);
std::string describe_float(double value);
std::string describe_bool(bool value);
// The kind alone, for messages that must not quote what a text holds (a key
// file's secret): "string", "integer", "floating point", "boolean",
// "sequence", "map", "null".
std::string_view describe_kind(Kind kind);

template <class N>
std::string describe(const N& node) {
  using T = NodeTraits<N>;
  switch (T::kind(node)) {
    case Kind::string: return describe_string(T::string(node));
    case Kind::integer: return describe_integer(T::integer(node));
    case Kind::floating: return describe_float(T::floating(node));
    case Kind::boolean: return describe_bool(T::boolean(node));
    case Kind::array: return "sequence";
    case Kind::null: return "null";
    case Kind::datetime:
    case Kind::table: return "map";
  }
  return "map";
}

}  // namespace korvex_records::record
