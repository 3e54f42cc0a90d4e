// The TOML writer: records out in the compact layout, and the text forms of
// single values that the reader's messages and the document editor share.
//
// Compact layout (write_compact):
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
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "korvex/records/toml/value.hpp"

namespace korvex_records::toml {

std::string write_compact(const Table& root);

// Why a tree can't be written as TOML, or none when it can: a key or a text
// that isn't valid UTF-8 (a TOML document is UTF-8 throughout), or an integer
// whose literal was beyond 128 bits (it has no value). The first one met, in
// the writer's order, named by its key path.
std::optional<std::string> unwritable(const Table& root);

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
