// The strict JSON reader for untrusted text (hub answers, cache files, report
// lines): exactly one value, then only white space (space, tab, line feed,
// carriage return); nesting deeper than 128 arrays and objects is refused;
// strings must be well-formed UTF-8 without raw control characters.
//
// Errors carry a position as line and column: the column counts the bytes of
// the line up to and including the offending byte (or all of them at the end
// of the text), the line counts from 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvex/records/json/value.hpp"
#include "korvex/result.hpp"

namespace korvex_records::json {

inline constexpr std::size_t MAX_DEPTH = 128;

struct ParseError {
  std::string message;
  // The point the position names: line and column are those of the byte
  // before it. Kept as an offset so that record errors can share it.
  std::size_t point = 0;
  std::size_t line = 1;
  std::size_t column = 0;
  // "{} at line {} column {}"
  std::string text() const;
};

korvex::Result<Value, ParseError> parse(std::string_view text);

// Line and column of a point of `text` as JSON errors give them.
void line_and_column(std::string_view text, std::size_t point, std::size_t& line, std::size_t& column);

// The message form of every JSON error with a place.
std::string format_position(std::string_view message, std::size_t line, std::size_t column);

}  // namespace korvex_records::json
