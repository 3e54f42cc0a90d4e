// Line handling for the text files setup adds to: a text is split at line
// feeds into views of it, lines are compared trimmed, and a text without a
// line is written back with LINE_BREAK after each line that stays.
#include "setup/lines.hpp"

#include "korvex/records/text_rules.hpp"

namespace korvex_core::setup {

namespace text = korvex_records::text;

std::vector<std::string_view> split_lines(std::string_view whole) {
  std::vector<std::string_view> lines;
  if (whole.empty()) return lines;
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = whole.find('\n', from);
    std::string_view line = whole.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    if (end == std::string_view::npos) {
      if (!line.empty()) lines.push_back(line);
      return lines;
    }
    lines.push_back(line);
    from = end + 1;
  }
}

bool has_line(std::string_view whole, std::string_view line) {
  const std::string_view wanted = text::trim_white_space(line);
  for (std::string_view one : split_lines(whole)) {
    if (text::trim_white_space(one) == wanted) return true;
  }
  return false;
}

std::string without_line(std::string_view whole, std::string_view line) {
  const std::string_view wanted = text::trim_white_space(line);
  std::string out;
  bool first = true;
  for (std::string_view one : split_lines(whole)) {
    if (text::trim_white_space(one) == wanted) continue;
    if (!first) out += LINE_BREAK;
    out += one;
    first = false;
  }
  if (!out.empty()) out += LINE_BREAK;
  return out;
}

}  // namespace korvex_core::setup
