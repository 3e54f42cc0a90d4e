// The reader's list of statements: where each key/value line and each table
// header stands in the text. The editable document splits the text by them.
#pragma once

#include <vector>

#include "korvex/records/toml/parse.hpp"

namespace korvex_records::toml::detail {

enum class StatementKind : std::uint8_t { key_value, table_header, array_header };

struct Statement {
  StatementKind kind;
  // From the first byte of the key or "[" to the end of its line, the line
  // feed included (or the end of the text).
  Span line;
  // A key/value: the span of its last key part (the key that holds the value).
  // A header: the span of the header, brackets included.
  Span key;
};

korvex::Result<Tree, ParseError> parse_with_statements(std::string source, std::vector<Statement>* statements);

}  // namespace korvex_records::toml::detail
