// The TOML writer: records out in the compact layout, and the text forms of
// single values that the reader's messages and the document editor share.
//
// Compact layout (write_compact, and CompactWriter for writers that stream
// records into it without building a tree):
// - a table's plain keys first, one "key = value" line each, in the table's
//   order; arrays of plain values on one line, elements joined by ", "; an empty
//   array is a plain value ("block = []");
// - then each key whose value is a table becomes a section "[a.b]", and each
//   non-empty array that holds only tables becomes "[[a.b]]" entries in list
//   order, after all the plain keys of their parent;
// - sections come in the order in which they were started, one blank line
//   between two; a table with no lines of its own but with sections below it
//   gets no header, an empty table with nothing below is its header alone, and
//   the root is written only when it holds a line;
// - every line ends with a line feed.
//
// What TOML can't hold is refused with the key path that leads to it: a key or
// a text that isn't valid UTF-8 (a TOML document is UTF-8 throughout), and an
// integer whose literal was beyond 128 bits (it has no value).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/toml/value.hpp"

namespace korvex_records::toml {

// Writes whatever the tree holds (see unwritable for what can't be read back).
std::string write_compact(const Table& root);

// Why a tree can't be written as TOML, or none when it can: the first value
// met in the writer's order, named by its key path.
std::optional<std::string> unwritable(const Table& root);

// The compact layout written as it goes. A table is written as
//
//   w.open_table(array_entry, has_lines, has_sections);   // not for the root
//   w.line_key("k"); w.string("v"); w.end_line();          // each plain key
//   w.enter("sub"); ...the section...; w.leave();          // each section
//
// where the caller knows beforehand whether the table has lines of its own
// and sections below. Inline values are the scalar calls, arrays between
// begin_array/end_array with separator() between elements, inline tables
// between begin_inline_table/end_inline_table with inline_key() before each
// value. The first value TOML can't hold is kept as the error; writing goes on.
class CompactWriter {
 public:
  // The header of the table at the current key path (when it gets one) and
  // the blank line before it.
  void open_table(bool array_entry, bool has_lines, bool has_sections);
  void enter(std::string_view key);
  void leave() { path_.pop_back(); }

  void line_key(std::string_view key);  // "key = "
  void end_line();
  void inline_key(std::string_view key);  // in an inline table: "key = ", with ", " before all but the first

  void string(std::string_view text);
  void integer(const Integer& value);
  void floating(const Float& value);
  void boolean(bool value);
  void date_time(const DateTime& value, Type type);
  void begin_array() { out_ += '['; }
  void separator() { out_ += ", "; }
  void end_array() { out_ += ']'; }
  void begin_inline_table();
  void end_inline_table();

  // A value of the tree: inline, or (a table, a non-empty array of tables) as
  // the sections at the current key path.
  static bool is_section(const Value& value);
  void value(const Value& value);
  void sections(const Value& value);
  // A table of the tree with its plain keys and sections.
  void table(const Table& table, bool root, bool array_entry);

  CompactWriter();
  ~CompactWriter();
  CompactWriter(const CompactWriter&) = delete;
  CompactWriter& operator=(const CompactWriter&) = delete;

  // Refuses what the caller can't write (a record writer's own failure).
  void fail(std::string why);
  const std::optional<std::string>& error() const { return error_; }
  // The text written, in a string of its own; the writer is empty afterwards.
  std::string take();

 private:
  void key_text(std::string_view key);
  std::string path_text(std::string_view last) const;

  // The text grows in a buffer the thread keeps between documents (the first
  // writer of a thread takes it; a writer made while it is taken has its
  // own): a big document then lands in memory that is already there, and
  // only its final copy is new.
  std::string own_;
  std::string& out_;
  bool scratch_ = false;
  std::vector<std::string_view> path_;
  std::vector<bool> inline_first_;  // per open inline table: no key written yet
  std::string_view line_key_;       // the key of the line being written, for errors
  std::optional<std::string> error_;
};

// A key as written: bare when it can be, else a basic string.
std::string format_key(std::string_view key);
// A basic string ("...") that reads back as the same text.
std::string format_string(std::string_view text);
// A float as the writer writes it: whole numbers with ".0" (2.0, -0.0), other
// values as the shortest plain decimal that reads back as the same value of
// its width; nan, inf, -inf.
std::string format_float(const Float& value);
// A float as messages describe it: plain decimal notation, the shortest that
// reads back, ".0" added to whole numbers; inf, -inf and NaN.
std::string describe_float(double value);
// Any value on one line: scalars, arrays "[1, 2]", tables "{ a = 1 }".
std::string format_inline(const Value& value);

}  // namespace korvex_records::toml
