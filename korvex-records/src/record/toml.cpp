// Records and TOML: a TOML value read into a record's JSON form, and a TOML
// reader's error as the record's error with its source.
#include "korvex/records/record/toml.hpp"

namespace korvex_records::record {

// Copies TOML values in depth, writes them as JSON, and turns a TOML parse error into a record
// error. The copy and the JSON writer both switch on the value's type, recurse through arrays and
// tables, and treat the types without a case of their own as dates and times. The copy keeps the
// source spans, which the JSON form drops.
toml::Value copy_value(const toml::Value& value) {
  switch (value.type()) {
    case toml::Type::string: return toml::Value(*value.as_string(), value.span());
    case toml::Type::integer: return toml::Value(*value.as_integer(), value.span());
    case toml::Type::floating: return toml::Value(*value.as_float(), value.span());
    case toml::Type::boolean: return toml::Value(*value.as_boolean(), value.span());
    case toml::Type::array: {
      const toml::Array& from = *value.as_array();
      toml::Array array;
      // The contents alone don't tell how the array was written, so the mark is carried over; the
      // kind and header span of a table are kept below for the same reason.
      array.set_of_tables(from.of_tables());
      for (const toml::Value& item : from.items()) array.push_back(copy_value(item));
      return toml::Value(std::move(array), value.span());
    }
    case toml::Type::table: {
      const toml::Table& from = *value.as_table();
      toml::Table table(from.kind());
      table.set_header_span(from.header_span());
      for (const toml::Entry& entry : from.entries()) table.insert(entry.key, copy_value(entry.value), entry.key_span);
      return toml::Value(std::move(table), value.span());
    }
    default: return toml::Value(*value.as_date_time(), value.type(), value.span());
  }
}

WriteError Codec<toml::Value>::write_json(json::Writer& w, const toml::Value& v) {
  switch (v.type()) {
    case toml::Type::string: w.string(*v.as_string()); break;
    case toml::Type::integer: {
      const toml::Integer& i = *v.as_integer();
      // The narrowest form that fits wins: 9223372036854775808 is one too large for the signed
      // form and goes out unsigned, while 18446744073709551616 fits neither and is written as its
      // decimal digits, so no precision is lost.
      if (const auto s = i.to_i64())
        w.integer(*s);
      else if (const auto u = i.to_u64())
        w.unsigned_integer(*u);
      else
        w.raw(i.decimal());
      break;
    }
    case toml::Type::floating: w.floating(v.as_float()->value); break;
    case toml::Type::boolean: w.boolean(*v.as_boolean()); break;
    case toml::Type::array:
      w.begin_array();
      for (const toml::Value& item : v.as_array()->items()) {
        // An error ends the walk at once with the array still open, so what the writer holds by
        // then is not complete JSON.
        if (auto e = write_json(w, item)) return e;
      }
      w.end_array();
      break;
    case toml::Type::table:
      w.begin_object();
      for (const toml::Entry& entry : v.as_table()->entries()) {
        w.key(entry.key);
        if (auto e = write_json(w, entry.value)) return e;
      }
      w.end_object();
      break;
    // JSON has no date or time type, so these become strings.
    default: w.string(toml::format_date_time(*v.as_date_time(), v.type())); break;
  }
  return std::nullopt;
}

// The place is a range in the source, so the caller must pass the same text that was parsed.
Error from_parse_error(const toml::ParseError& error, std::string source) {
  Error e(error.message);
  e.place = text::Span{error.span.start, error.span.end};
  e.source = std::move(source);
  e.syntax = Syntax::toml;
  return e;
}

}  // namespace korvex_records::record
