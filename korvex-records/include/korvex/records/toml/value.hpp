// The TOML value tree: what the reader makes of a text, and what the compact
// writer writes.
//
//   auto tree = korvex_records::toml::parse(text);
//   if (!tree) return Err(tree.error());          // message + byte span
//   for (const Entry& e : tree->root().entries()) // in the order of the file
//     use(e.key, e.key_span, e.value.span());
//
// Every key, value and table header keeps its byte span [start, end) in the
// source text, which the tree keeps too. Tables keep their keys in the order in
// which they were first written and know how they came to be (a [header], an
// [[array]] entry, dotted keys, an inline table, or implied by a longer header).
//
// Integers read over the whole range of a signed or unsigned 128-bit integer
// (Integer::fit tells which one holds the number, and whether the literal was
// beyond both); floats remember when their literal was beyond a 64-bit float.
// Refusing such numbers is the record reader's decision, not the parser's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_records::toml {

// A byte range [start, end) of the source text.
struct Span {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  std::uint32_t size() const noexcept { return end - start; }
  bool empty() const noexcept { return start == end; }
  friend bool operator==(const Span&, const Span&) = default;
};

enum class Type : std::uint8_t {
  string,
  integer,
  floating,
  boolean,
  offset_date_time,  // 1979-05-27T07:32:00Z
  local_date_time,   // 1979-05-27T07:32:00
  local_date,        // 1979-05-27
  local_time,        // 07:32:00
  array,
  table,
};

// Which integer type holds a number: the smallest of i64, u64, i128, u128 that
// does (negative numbers never fit an unsigned one), or none of them.
enum class IntegerFit : std::uint8_t { i64, u64, i128, u128, overflowed };

struct Integer {
  bool negative = false;
  bool overflowed = false;          // the literal is beyond every 128-bit type
  unsigned __int128 magnitude = 0;  // |value|; meaningless when overflowed

  static Integer from_i64(std::int64_t v);
  static Integer from_u64(std::uint64_t v);

  IntegerFit fit() const noexcept;
  std::optional<std::int64_t> to_i64() const noexcept;
  std::optional<std::uint64_t> to_u64() const noexcept;
  // The nearest double (an overflowed literal gives an infinity of its sign).
  double to_double() const noexcept;
  // The number in decimal ("-12", "18446744073709551615"); "overflowed" for an
  // overflowed literal, which has no value.
  std::string decimal() const;

  friend bool operator==(const Integer&, const Integer&) = default;
};

struct Float {
  double value = 0.0;
  bool overflowed = false;  // a finite literal beyond the range of a double
  // For writing: the value is a 32-bit float, written as the shortest decimal
  // that reads back as the same 32-bit float.
  bool single_precision = false;

  friend bool operator==(const Float&, const Float&) = default;
};

// A date, a time, or both, with or without an offset; which parts are there is
// told by the value's Type.
struct DateTime {
  std::int16_t year = 0;
  std::uint8_t month = 0, day = 0;
  std::uint8_t hour = 0, minute = 0, second = 0;
  std::uint32_t nanosecond = 0;
  std::uint8_t fraction_digits = 0;  // digits written after the seconds' point (0..9)
  bool offset_z = false;             // the offset was written as Z
  std::int16_t offset_minutes = 0;   // east of UTC

  friend bool operator==(const DateTime&, const DateTime&) = default;
};

// RFC 3339 text of a date-time value of the given type: "1979-05-27T07:32:00Z",
// "1979-05-27T00:32:00.999-07:00", "1979-05-27", "07:32:00". Seconds are always
// written; the fraction with the digits that were read.
std::string format_date_time(const DateTime& value, Type type);

class Value;
class Table;
class Array;

// One TOML value with its span. For a string, the span covers its quotes; for
// an array or inline table, its brackets; for a table opened by a header, the
// header; for an array of tables, the first entry's header; for a table made by
// dotted keys, the key part that first named it.
class Value {
 public:
  Value() : Value(std::string()) {}
  Value(std::string v, Span span = {});
  Value(const char* v, Span span = {}) : Value(std::string(v), span) {}
  Value(Integer v, Span span = {});
  Value(Float v, Span span = {});
  Value(bool v, Span span = {});
  Value(DateTime v, Type type, Span span = {});
  Value(Array v, Span span = {});
  Value(Table v, Span span = {});
  static Value integer(std::int64_t v) { return Value(Integer::from_i64(v)); }
  static Value unsigned_integer(std::uint64_t v) { return Value(Integer::from_u64(v)); }
  static Value floating(double v) { return Value(Float{v, false, false}); }
  static Value floating32(float v) { return Value(Float{v, false, true}); }

  Value(Value&&) noexcept;
  Value& operator=(Value&&) noexcept;
  ~Value();

  Type type() const noexcept { return type_; }
  Span span() const noexcept { return span_; }
  void set_span(Span span) noexcept { span_ = span; }

  bool is_string() const noexcept { return type_ == Type::string; }
  bool is_integer() const noexcept { return type_ == Type::integer; }
  bool is_float() const noexcept { return type_ == Type::floating; }
  bool is_boolean() const noexcept { return type_ == Type::boolean; }
  bool is_date_time() const noexcept;
  bool is_array() const noexcept { return type_ == Type::array; }
  bool is_table() const noexcept { return type_ == Type::table; }

  // Each gives null when the value is of another type.
  const std::string* as_string() const noexcept { return type_ == Type::string ? &string_ : nullptr; }
  const Integer* as_integer() const noexcept { return type_ == Type::integer ? &scalar_.integer : nullptr; }
  const Float* as_float() const noexcept { return type_ == Type::floating ? &scalar_.floating : nullptr; }
  const bool* as_boolean() const noexcept { return type_ == Type::boolean ? &scalar_.boolean : nullptr; }
  const DateTime* as_date_time() const noexcept { return is_date_time() ? &scalar_.date_time : nullptr; }
  const Array* as_array() const noexcept { return type_ == Type::array ? array_.get() : nullptr; }
  const Table* as_table() const noexcept { return type_ == Type::table ? table_.get() : nullptr; }
  Array* as_array() noexcept { return type_ == Type::array ? array_.get() : nullptr; }
  Table* as_table() noexcept { return type_ == Type::table ? table_.get() : nullptr; }
  std::string* as_string() noexcept { return type_ == Type::string ? &string_ : nullptr; }

 private:
  union Scalar {
    Integer integer;
    Float floating;
    bool boolean;
    DateTime date_time;
    Scalar() : integer() {}
  };
  std::string string_;
  Scalar scalar_;
  std::unique_ptr<Array> array_;
  std::unique_ptr<Table> table_;
  Span span_;
  Type type_;
};

// One key of a table, with the span of the key as written (for a dotted key,
// the span of this key's own part) and its value.
struct Entry {
  std::string key;
  Span key_span;
  Value value;
};

// How a table came to be.
enum class TableKind : std::uint8_t {
  root,           // the document itself
  header,         // opened by a [name] header
  implicit,       // named only on the way to another table's header
  dotted,         // made by dotted keys (a.b = 1 makes a)
  inline_table,   // { ... }
  array_element,  // one [[name]] entry
};

class Table {
 public:
  explicit Table(TableKind kind = TableKind::root) : kind_(kind) {}
  Table(Table&&) noexcept;
  Table& operator=(Table&&) noexcept;
  ~Table();

  TableKind kind() const noexcept { return kind_; }
  // For a table opened by a header or an [[array]] entry, the span of its
  // header ("[a.b]" with its brackets); else the span of the value.
  Span header_span() const noexcept { return header_span_; }

  // Keys in the order in which they were first written.
  const std::vector<Entry>& entries() const noexcept { return entries_; }
  std::size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }

  const Value* find(std::string_view key) const noexcept;
  const Entry* find_entry(std::string_view key) const noexcept;
  // The entries in ascending byte order of their keys.
  std::vector<const Entry*> sorted_entries() const;

  // Building (the reader and the writer's callers). `insert` refuses a key
  // that is already there by returning null.
  Value* insert(std::string key, Value value, Span key_span = {});
  Value* find(std::string_view key) noexcept;
  void reserve(std::size_t entries) { entries_.reserve(entries); }
  void set_kind(TableKind kind) noexcept { kind_ = kind; }
  void set_header_span(Span span) noexcept { header_span_ = span; }

 private:
  friend class Value;
  void rebuild_index();

  std::vector<Entry> entries_;
  std::vector<std::uint32_t> index_;  // open-addressing slots (entry + 1), for big tables
  Span header_span_;
  TableKind kind_;
};

class Array {
 public:
  Array() = default;
  Array(Array&&) noexcept;
  Array& operator=(Array&&) noexcept;
  ~Array();

  // True when made by [[name]] headers; such an array holds only tables of
  // kind array_element. An array written [ ... ] is false.
  bool of_tables() const noexcept { return of_tables_; }
  void set_of_tables(bool v) noexcept { of_tables_ = v; }

  const std::vector<Value>& items() const noexcept { return items_; }
  std::vector<Value>& items() noexcept { return items_; }
  std::size_t size() const noexcept { return items_.size(); }
  bool empty() const noexcept { return items_.empty(); }
  const Value& operator[](std::size_t i) const { return items_[i]; }
  Value& push_back(Value value);

 private:
  std::vector<Value> items_;
  bool of_tables_ = false;
};

// Whether two values are the same TOML value: the same type and content, arrays
// element by element, tables key by key whatever their order. Spans, how a
// table or array was written and a float's writing width don't count; every
// NaN is the same value, and 0.0 and -0.0 are not.
bool same_value(const Value& a, const Value& b);

// A parsed text: its root table and the text itself, which the spans index.
class Tree {
 public:
  Tree() = default;
  Tree(std::string source, Table root) : source_(std::move(source)), root_(std::move(root)) {}

  const std::string& source() const noexcept { return source_; }
  const Table& root() const noexcept { return root_; }
  Table& root() noexcept { return root_; }
  std::string_view text_of(Span span) const noexcept {
    return std::string_view(source_).substr(span.start, span.size());
  }

 private:
  std::string source_;
  Table root_{TableKind::root};
};

// The lines of a text, found in one pass over it: the line of a span is then
// a search among them, so that placing any number of spans (every problem of
// a file with thousands) costs no more than the text's own length once.
// Offsets are 32-bit, as spans are: for the texts the reader takes.
class LineMap {
 public:
  explicit LineMap(std::string_view text);
  // The line, counted from 1, on which `span` starts (lines end at line feeds;
  // a span past the text's end is on its last line).
  std::size_t line_of(Span span) const noexcept;

 private:
  std::vector<std::uint32_t> feeds_;  // the offset of each line feed, ascending
};

}  // namespace korvex_records::toml
