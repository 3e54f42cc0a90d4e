// The TOML 1.1.0 reader.
//
//   auto tree = korvex_records::toml::parse(std::move(text));
//   if (!tree) show(tree.error().message, tree.error().span);
//
// Input is untrusted: every syntax fault is a ParseError with the byte span of
// the offending text; nesting (tables in arrays in tables, dotted keys, header
// names) deeper than MAX_DEPTH is refused rather than followed; texts of 4 GiB
// or more are refused since spans are 32-bit.
#pragma once

#include <cstddef>
#include <string>

#include "korvex/records/toml/value.hpp"
#include "korvex/result.hpp"

namespace korvex_records::toml {

inline constexpr std::size_t MAX_DEPTH = 128;

// The message of a key written twice in one table, or of a table defined twice.
inline constexpr std::string_view DUPLICATE_KEY = "duplicate key";

struct ParseError {
  std::string message;
  Span span;
};

korvex::Result<Tree, ParseError> parse(std::string source);

}  // namespace korvex_records::toml
