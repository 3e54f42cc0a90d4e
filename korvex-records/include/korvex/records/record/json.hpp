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

#include "korvex/records/json/flat.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/value.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

inline Kind json_kind(json::Kind kind) {
  switch (kind) {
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

template <>
struct NodeTraits<json::Value> {
  static constexpr Syntax syntax = Syntax::json;
  static Kind kind(const json::Value& v) { return json_kind(v.kind); }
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

// The flat form of a document (json::parse_flat), as record::from_json reads
// it: its texts are views, copied into the record.
template <>
struct NodeTraits<json::FlatValue> {
  static constexpr Syntax syntax = Syntax::json;
  static Kind kind(const json::FlatValue& v) { return json_kind(v.kind); }
  static std::string_view string(const json::FlatValue& v) { return v.string(); }
  static Integer integer(const json::FlatValue& v) { return Integer{v.negative, v.magnitude, false}; }
  static double floating(const json::FlatValue& v) { return v.number; }
  static bool float_overflow(const json::FlatValue&) { return false; }  // the reader refuses those
  static bool boolean(const json::FlatValue& v) { return v.boolean; }
  static std::size_t size(const json::FlatValue& v) { return v.count; }
  // Walks to the element: for the few values of a record's array form.
  static const json::FlatValue& element(const json::FlatValue& v, std::size_t i) {
    const json::FlatValue* item = v.first();
    for (; i > 0; --i) item = item->after();
    return *item;
  }
  template <class F>
  static std::optional<Error> elements(const json::FlatValue& v, F&& f) {
    const json::FlatValue* item = v.first();
    for (std::size_t i = 0; i < v.count; ++i, item = item->after()) {
      if (auto e = f(*item)) return e;
    }
    return std::nullopt;
  }
  template <class F>
  static std::optional<Error> entries(const json::FlatValue& v, KeyOrder, F&& f) {
    const json::FlatValue* member = v.first();
    for (std::size_t i = 0; i < v.count; ++i, member = member->after()) {
      if (auto e = f(member->name(), member->key_span, *member)) return e;
    }
    return std::nullopt;
  }
  static text::Span span(const json::FlatValue& v) { return v.span; }
};

// Parses `text` as exactly one JSON value and reads it as a T. Errors carry
// the text, so that render() gives "{} at line {} column {}". The whole text
// is parsed before the record is read: a syntax error anywhere comes first.
template <class T>
korvex::Result<T, Error> from_json(std::string_view text) {
  auto document = json::parse_flat(text);
  if (!document) {
    Error e(document.error().message);
    e.place = text::Span{document.error().point, document.error().point};
    e.syntax = Syntax::json;
    e.source = std::string(text);
    return korvex::Err<Error>{std::move(e)};
  }
  auto result = read<T>(document->root(), ReadOptions{KeyOrder::document});
  if (!result) {
    Error e = std::move(result).error();
    e.source = std::string(text);
    return korvex::Err<Error>{std::move(e)};
  }
  return std::move(result).value();
}

}  // namespace korvex_records::record
