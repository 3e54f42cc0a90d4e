// Records read from JSON text and written as compact JSON.
//
//   auto report = record::from_json<Report>(line);      // Result<Report, record::Error>
//   if (!report) continue;                               // report.error().render() for a log
//   std::string text = record::to_json(*report).value();
//
// JSON objects are walked in document order; a member the record knows that
// comes twice is "duplicate field `{}`"; a record written as an array with
// more values than the record has fields is refused.
#pragma once

#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/value.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

template <>
struct NodeTraits<json::Value> {
  static constexpr Syntax syntax = Syntax::json;
  static Kind kind(const json::Value& v) {
    switch (v.kind) {
      case json::Kind::null: return Kind::null;
      case json::Kind::boolean: return Kind::boolean;
      case json::Kind::integer: return Kind::integer;
      case json::Kind::floating: return Kind::floating;
      case json::Kind::string: return Kind::string;
      case json::Kind::array: return Kind::array;
      case json::Kind::object: return Kind::table;
    }
    return Kind::null;
  }
  static std::string_view string(const json::Value& v) { return v.text; }
  static Integer integer(const json::Value& v) { return Integer{v.negative, v.magnitude, false}; }
  static double floating(const json::Value& v) { return v.number; }
  static bool float_overflow(const json::Value&) { return false; }  // the reader refuses those
  static bool boolean(const json::Value& v) { return v.boolean; }
  static std::size_t size(const json::Value& v) { return v.items.size(); }
  static const json::Value& element(const json::Value& v, std::size_t i) { return v.items[i]; }
  template <class F>
  static std::optional<Error> entries(const json::Value& v, KeyOrder, F&& f) {
    for (const json::Member& m : v.members) {
      if (auto e = f(std::string_view(m.key), m.key_span, m.value)) return e;
    }
    return std::nullopt;
  }
  // For a read that owns the tree (Context::take_texts): the tree's own texts,
  // to be moved out.
  static std::string& owned_string(const json::Value& v) { return const_cast<json::Value&>(v).text; }
  template <class F>
  static std::optional<Error> owned_entries(const json::Value& v, KeyOrder, F&& f) {
    for (const json::Member& m : v.members) {
      if (auto e = f(const_cast<json::Member&>(m).key, m.key_span, m.value)) return e;
    }
    return std::nullopt;
  }
  // Empties an object or an array of a tree the read owns, once read.
  static void release(const json::Value& v) {
    json::Value& owned = const_cast<json::Value&>(v);
    std::vector<json::Member>().swap(owned.members);
    std::vector<json::Value>().swap(owned.items);
  }
  static text::Span span(const json::Value& v) { return v.span; }
};

// Parses `text` as exactly one JSON value and reads it as a T. Errors carry
// the text, so that render() gives "{} at line {} column {}".
template <class T>
korvex::Result<T, Error> from_json(std::string_view text) {
  auto value = json::parse(text);
  if (!value) {
    Error e(value.error().message);
    e.place = text::Span{value.error().point, value.error().point};
    e.syntax = Syntax::json;
    e.source = std::string(text);
    return korvex::Err<Error>{std::move(e)};
  }
  // The tree is this read's own: its texts are moved into the record.
  auto result = read_owned<T>(*value, ReadOptions{KeyOrder::document});
  if (!result) {
    Error e = std::move(result).error();
    e.source = std::string(text);
    return korvex::Err<Error>{std::move(e)};
  }
  return std::move(result).value();
}

}  // namespace korvex_records::record
