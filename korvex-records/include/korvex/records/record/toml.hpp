// Records read from TOML text (the tree of korvex/records/toml), with every
// error placed and rendered as "TOML parse error at line {}, column {}".
//
//   auto manifest = record::from_toml<RouterManifest>(text);            // keys in sorted order
//   auto journal = record::from_toml<Journal>(text, {record::KeyOrder::document});
//   if (!manifest) return Err(path + ":\n" + manifest.error().render());
//
// Syntax errors (a key written twice included) come from the TOML reader
// with their own place; the document's root has the empty place at the very
// start of the text, so a missing key at the top shows line 1, column 1.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "korvex/records/record/codec.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/records/toml/value.hpp"

namespace korvex_records::record {

template <>
struct NodeTraits<toml::Value> {
  static constexpr Syntax syntax = Syntax::toml;
  static constexpr std::size_t SMALL_TABLE = 16;
  static Kind kind(const toml::Value& v) {
    switch (v.type()) {
      case toml::Type::string: return Kind::string;
      case toml::Type::integer: return Kind::integer;
      case toml::Type::floating: return Kind::floating;
      case toml::Type::boolean: return Kind::boolean;
      case toml::Type::array: return Kind::array;
      case toml::Type::table: return Kind::table;
      default: return Kind::datetime;
    }
  }
  static std::string_view string(const toml::Value& v) { return *v.as_string(); }
  static Integer integer(const toml::Value& v) {
    const toml::Integer* i = v.as_integer();
    return Integer{i->negative, i->magnitude, i->overflowed};
  }
  static double floating(const toml::Value& v) { return v.as_float()->value; }
  static bool float_overflow(const toml::Value& v) { return v.as_float()->overflowed; }
  static bool boolean(const toml::Value& v) { return *v.as_boolean(); }
  static std::size_t size(const toml::Value& v) { return v.as_array()->size(); }
  static const toml::Value& element(const toml::Value& v, std::size_t i) { return (*v.as_array())[i]; }
  template <class F>
  static std::optional<Error> entries(const toml::Value& v, KeyOrder order, F&& f) {
    return each_entry(v, order,
                      [&](const toml::Entry& e) { return f(std::string_view(e.key), span_of(e.key_span), e.value); });
  }
  // For a read that owns the tree (Context::take_texts): the tree's own texts,
  // to be moved out.
  static std::string& owned_string(const toml::Value& v) { return *const_cast<toml::Value&>(v).as_string(); }
  template <class F>
  static std::optional<Error> owned_entries(const toml::Value& v, KeyOrder order, F&& f) {
    return each_entry(v, order, [&](const toml::Entry& e) {
      return f(const_cast<toml::Entry&>(e).key, span_of(e.key_span), e.value);
    });
  }
  // Calls f(entry) for each entry of a table in `order` until f gives an error.
  template <class F>
  static std::optional<Error> each_entry(const toml::Value& v, KeyOrder order, F&& f) {
    const toml::Table& table = *v.as_table();
    if (order == KeyOrder::sorted && table.size() <= SMALL_TABLE) {
      // Most tables of a record are small: sorted on the stack, without an allocation.
      std::array<const toml::Entry*, SMALL_TABLE> sorted;
      const std::size_t n = table.size();
      for (std::size_t i = 0; i < n; ++i) {
        const toml::Entry* e = &table.entries()[i];
        std::size_t j = i;
        for (; j > 0 && e->key < sorted[j - 1]->key; --j) sorted[j] = sorted[j - 1];
        sorted[j] = e;
      }
      for (std::size_t i = 0; i < n; ++i) {
        if (auto err = f(*sorted[i])) return err;
      }
    } else if (order == KeyOrder::sorted) {
      for (const toml::Entry* e : table.sorted_entries()) {
        if (auto err = f(*e)) return err;
      }
    } else {
      for (const toml::Entry& e : table.entries()) {
        if (auto err = f(e)) return err;
      }
    }
    return std::nullopt;
  }
  static text::Span span(const toml::Value& v) { return span_of(v.span()); }
  static text::Span span_of(toml::Span s) { return text::Span{s.start, s.end}; }
};

// A deep copy of a value, spans and table kinds included.
toml::Value copy_value(const toml::Value& value);

// Any TOML value, kept as it is (the settings of a device, whatever their
// kinds). Read from JSON, objects become inline tables and null is refused.
template <>
struct Codec<toml::Value> {
  static std::string expecting() { return "any valid TOML value"; }

  template <class N>
  static std::optional<Error> read(const N& node, const Context& ctx, toml::Value& out) {
    if (auto e = detail::scan_literals(node, ctx)) return e;
    if constexpr (std::is_same_v<N, toml::Value>) {
      out = copy_value(node);
      return std::nullopt;
    } else {
      return convert(node, ctx, out);
    }
  }

  template <class N>
  static std::optional<Error> convert(const N& node, const Context& ctx, toml::Value& out) {
    using Tr = NodeTraits<N>;
    switch (Tr::kind(node)) {
      case Kind::string: out = toml::Value(std::string(Tr::string(node))); return std::nullopt;
      case Kind::integer: {
        const Integer i = Tr::integer(node);
        out = toml::Value(toml::Integer{i.negative, i.overflow, i.magnitude});
        return std::nullopt;
      }
      case Kind::floating: out = toml::Value::floating(Tr::floating(node)); return std::nullopt;
      case Kind::boolean: out = toml::Value(Tr::boolean(node)); return std::nullopt;
      case Kind::array: {
        toml::Array array;
        auto e = detail::each_element(node, [&](const N& element) -> std::optional<Error> {
          toml::Value item;
          if (auto err = convert(element, ctx, item)) return err;
          array.push_back(std::move(item));
          return std::nullopt;
        });
        if (e) return e;
        out = toml::Value(std::move(array));
        return std::nullopt;
      }
      case Kind::table: {
        toml::Table table(toml::TableKind::inline_table);
        auto e = Tr::entries(node, ctx.options.order,
                             [&](std::string_view key, text::Span, const N& value) -> std::optional<Error> {
                               toml::Value item;
                               if (auto err = convert(value, ctx, item)) {
                                 err->under(key);
                                 return err;
                               }
                               table.insert(std::string(key), std::move(item));
                               return std::nullopt;
                             });
        if (e) return e;
        out = toml::Value(std::move(table));
        return std::nullopt;
      }
      default: return detail::wrong_type(node, expecting());
    }
  }

  static WriteError write_json(json::Writer& w, const toml::Value& v);
  static WriteError write_toml(const toml::Value& v, TomlSlot& out) {
    out = copy_value(v);
    return std::nullopt;
  }
  static bool toml_is_table(const toml::Value& v) { return v.is_table(); }
  static bool toml_section(const toml::Value& v) { return toml::CompactWriter::is_section(v); }
  static void toml_inline(toml::CompactWriter& w, const toml::Value& v) { w.value(v); }
  static void toml_sections(toml::CompactWriter& w, const toml::Value& v) { w.sections(v); }
  static void toml_table(toml::CompactWriter& w, const toml::Value& v, bool root, bool array_entry) {
    if (const toml::Table* table = v.as_table()) w.table(*table, root, array_entry);
  }
};

// A syntax error of the TOML reader as a record error.
Error from_parse_error(const toml::ParseError& error, std::string source);

// Parses `text` and reads its root table as a T. Keys are visited in sorted
// order unless `options` says otherwise; the error carries the text.
template <class T>
korvex::Result<T, Error> from_toml(std::string_view text, ReadOptions options = {}) {
  auto tree = toml::parse(std::string(text));
  if (!tree) return korvex::Err<Error>{from_parse_error(tree.error(), std::string(text))};
  // The tree is this read's own: its texts are moved into the record.
  toml::Value root(std::move(tree->root()), toml::Span{0, 0});
  auto result = read_owned<T>(root, options);
  if (!result) {
    Error e = std::move(result).error();
    e.source = std::string(text);
    return korvex::Err<Error>{std::move(e)};
  }
  return std::move(result).value();
}

}  // namespace korvex_records::record
