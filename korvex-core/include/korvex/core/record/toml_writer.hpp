// The compact TOML layout the record writers hand their records to:
// - a table's plain keys first, one line each ("key = value"), in the order
//   given; arrays of plain values on one line, elements joined by ", ";
// - then its sub-tables as sections headed by their key path ("[a.b]"), and
//   lists of tables as entries headed "[[a.b]]", in the order they come;
// - one blank line between two tables; a table with no lines of its own but
//   with tables below gets no header; an empty table with nothing below is
//   its header alone; the root is written only when it holds a line.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex_core::record::toml_out {

struct Entry;

struct Node {
  enum class Kind : unsigned char { scalar, array, table };
  Kind kind = Kind::scalar;
  std::string scalar;                                   // TOML text of a plain value
  std::vector<Node> items;                              // array elements
  std::vector<Entry> entries;                           // table entries, in writing order

  static Node raw(std::string toml_text);
  static Node text(std::string_view value);  // a basic string
  static Node array();
  static Node table();
};

struct Entry {
  std::string key;
  Node value;
};

// A TOML basic string, quotes included, that reads back as `value`.
std::string quote(std::string_view value);
// A key as written: bare when it is only A-Z a-z 0-9 _ -, else quoted.
std::string key_text(std::string_view key);
// A float in the writers' form: "2.0", "0.1", "nan", "inf", "-inf".
std::string float_text(double value);
std::string float_text(float value);

// The document text of a root table.
std::string write_document(const Node& root);

}  // namespace korvex_core::record::toml_out
