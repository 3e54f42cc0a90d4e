// A byte range of a source text: where a key, a value or an error sits.
#pragma once

#include <cstddef>

namespace korvex_records::text {

struct Span {
  std::size_t begin = 0;
  std::size_t end = 0;  // one past the last byte; equal to begin for an empty range
  bool operator==(const Span&) const = default;
};

}  // namespace korvex_records::text
