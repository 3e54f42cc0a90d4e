// The record framework's errors as texts: the field path, the problem, and
// for TOML the line and column of the offset.
#include "korvex/records/record/error.hpp"

#include <algorithm>

#include "korvex/base/utf8.hpp"
#include "korvex/records/json/reader.hpp"

namespace korvex_records::record {
namespace {

// Line and column (both from 0) of a byte offset; an offset at or past the
// end counts from the text's last character onwards.
void toml_position(std::string_view input, std::size_t index, std::size_t& line, std::size_t& column) {
  if (input.empty()) {
    line = 0;
    column = index;
    return;
  }
  const std::size_t safe = std::min(index, input.size() - 1);
  const std::size_t past = index - safe;
  std::size_t line_start = 0;
  line = 0;
  for (std::size_t k = 0; k < safe; ++k) {
    if (input[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  // Characters from the line's start through the one at `safe`, less one;
  // bytes when that slice is not whole UTF-8.
  const std::string_view slice = input.substr(line_start, safe - line_start + 1);
  column = korvex_base::utf8::is_valid(slice) ? korvex_base::utf8::count_code_points(slice) - 1 : safe - line_start;
  column += past;
}

// "TOML parse error at line {}, column {}", both counted from 1.
std::string toml_place_text(std::size_t line, std::size_t column) {
  return "TOML parse error at line " + std::to_string(line + 1) + ", column " + std::to_string(column + 1);
}

}  // namespace

std::string render_toml(std::string_view message, std::optional<text::Span> place,
                        const std::vector<std::string>& key_path, const std::string* source, bool show_line) {
  std::string out;
  const bool context = place.has_value() && source != nullptr;
  if (context) {
    const std::string_view input = *source;
    std::size_t line = 0, column = 0;
    toml_position(input, place->begin, line, column);
    // The line itself, cut at line feeds only.
    std::size_t start = 0;
    for (std::size_t n = 0; n < line; ++n) start = input.find('\n', start) + 1;
    std::size_t end = input.find('\n', start);
    if (end == std::string_view::npos) end = input.size();
    const std::string_view content = input.substr(start, end - start);
    const std::string number = std::to_string(line + 1);
    const std::string gutter(number.size() + 1, ' ');
    std::size_t carets = place->end > place->begin ? place->end - place->begin : 0;
    carets = std::min(carets, content.size() > column ? content.size() - column : 0);
    carets = std::max<std::size_t>(carets, 1);
    out += toml_place_text(line, column) + "\n";
    if (show_line) {
      out += gutter + "|\n";
      out += number + " | ";
      out += content;
      out += "\n";
      out += gutter + "|" + std::string(column + 1, ' ') + std::string(carets, '^') + "\n";
    }
  }
  out += message;
  out += "\n";
  if (!context && !key_path.empty()) {
    out += "in `";
    for (std::size_t i = 0; i < key_path.size(); ++i) {
      if (i > 0) out += ".";
      out += key_path[i];
    }
    out += "`\n";
  }
  return out;
}

std::string Error::render() const {
  if (syntax == Syntax::json) {
    if (!place || !source) return message;
    std::size_t line = 0, column = 0;
    json::line_and_column(*source, place->end, line, column);
    return json::format_position(message, line, column);
  }
  return render_toml(message, place, key_path, source ? &*source : nullptr);
}

std::string Error::render_on_one_line() const {
  std::string message_line = message;
  std::replace(message_line.begin(), message_line.end(), '\n', ' ');
  if (syntax == Syntax::json) {
    if (!place || !source) return message_line;
    std::size_t line = 0, column = 0;
    json::line_and_column(*source, place->end, line, column);
    return json::format_position(message_line, line, column);
  }
  if (place && source) {
    std::size_t line = 0, column = 0;
    toml_position(*source, place->begin, line, column);
    return toml_place_text(line, column) + ": " + message_line;
  }
  if (key_path.empty()) return message_line;
  std::string keys;
  for (const std::string& key : key_path) keys += (keys.empty() ? "" : ".") + key;
  return message_line + " in `" + keys + "`";
}

std::string Error::render_without_line() const {
  if (syntax == Syntax::json) return render();
  return render_toml(message, place, key_path, source ? &*source : nullptr, false);
}

}  // namespace korvex_records::record
