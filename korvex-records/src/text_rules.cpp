// Text rules of user-written data: id texts, field paths (letters and digits
// in the Unicode sense) and joining.
#include "korvex/records/text_rules.hpp"

#include <utf8proc.h>

#include "korvex/base/utf8.hpp"

namespace korvex_records::text {
// Checks user-written ids and field paths and joins strings, without shared state. Ids are tested
// byte by byte, so non-ASCII text fails, while paths are decoded and tested by Unicode class.
bool is_id_text(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Each part between dots must start with a letter or underscore: "a.b2" passes, "a.2b" doesn't.
bool is_field_path(std::string_view text) {
  std::size_t start = 0;
  while (true) {
    std::size_t dot = text.find('.', start);
    std::string_view part = text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Covers empty text, "a..b" and a dot at the end, where the last part starts at the end of the
    // text.
    if (part.empty()) return false;
    std::size_t pos = 0;
    bool first = true;
    while (pos < part.size()) {
      char32_t c = korvex_base::utf8::next_code_point(part, pos);
      bool ok = c == U'_' || is_alphabetic(c) || (!first && is_numeric(c));
      if (!ok) return false;
      first = false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
  return join_words(parts, separator);
}

}  // namespace korvex_records::text
