// The one error a record read gives: its message, the place of the offending
// text, the key path that leads there and, once the entry reader attached it,
// the whole source text so that the error can show its line.
//
//   auto manifest = record::from_toml<RouterManifest>(text);
//   if (!manifest) return Err(path + ":\n" + manifest.error().render());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/text/span.hpp"

namespace korvex_records::record {

// How a place is shown: TOML errors show the line with carets under the
// place; JSON errors give "{} at line {} column {}".
enum class Syntax : std::uint8_t { toml, json };

struct Error {
  std::string message;
  std::optional<text::Span> place;
  std::vector<std::string> key_path;  // outermost key first
  std::optional<std::string> source;  // attached by the entry reader
  Syntax syntax = Syntax::toml;

  Error() = default;
  explicit Error(std::string message_text) : message(std::move(message_text)) {}

  // Gives the error a place unless it has one already (the first one sticks).
  Error& at(text::Span span) {
    if (!place) place = span;
    return *this;
  }
  // Puts `key` in front of the key path, as the error leaves the key's value.
  Error& under(std::string_view key) {
    key_path.insert(key_path.begin(), std::string(key));
    return *this;
  }
  // The text users see. TOML: five lines ("TOML parse error at line {},
  // column {}", the gutter, the numbered source line, the carets, the
  // message) with a place and the source; otherwise the message and, with a
  // key path, "in `{}`" (each line ended by a line feed). JSON: the message
  // and " at line {} column {}" (no line feed).
  std::string render() const;
  // The TOML rendering without the source line and its carets: the line
  // "TOML parse error at line {}, column {}" and the message, for texts whose
  // lines must never be shown (a key file holds a secret). Without a place or
  // a source, the same as render().
  std::string render_without_line() const;
  // The same on one line, for texts shown as a single line (an operation's
  // one-line failure): TOML "TOML parse error at line {}, column {}: {}"
  // with a place and the source, else the message and, with a key path,
  // " in `{}`"; JSON as render(). Line breaks of the message become blanks.
  std::string render_on_one_line() const;

  bool operator==(const Error&) const = default;
};

// The TOML rendering on its own, for syntax errors of the TOML reader;
// `show_line` false leaves out the source line and the carets.
std::string render_toml(std::string_view message, std::optional<text::Span> place,
                        const std::vector<std::string>& key_path, const std::string* source, bool show_line = true);

}  // namespace korvex_records::record
