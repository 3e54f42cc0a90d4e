// A CSV field, quoted when it holds a quote, comma or line break.
#include "korvex/records/csv.hpp"

namespace korvex_records {

std::string escape_csv_field(std::string_view text) {
  if (text.find_first_of("\",\n") == std::string_view::npos) return std::string(text);
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace korvex_records
