// Text rules shared by the checks of user-written data.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/text/unicode.hpp"

namespace korvex_records::text {

// One or more of a-z, 0-9, `_` and `-`.
bool is_id_text(std::string_view text);
// Parts joined by "."; each part starts with a letter or `_` and goes on with
// letters, digits or `_` (letters and digits in the Unicode sense).
bool is_field_path(std::string_view text);
std::string join(const std::vector<std::string>& parts, std::string_view separator);
template <class Range>
std::string join_words(const Range& words, std::string_view separator) {
  std::string out;
  bool first = true;
  for (const auto& word : words) {
    if (!first) out += separator;
    out += word;
    first = false;
  }
  return out;
}

}  // namespace korvex_records::text
