// Steam's KeyValues text (libraryfolders.vdf, appmanifest_*.acf), read by a
// reader of our own: a tokenizer makes quoted texts, bare words and braces,
// then a group reader turns them into entries. Entries keep file order and
// duplicates; a lookup takes the first entry whose key matches, ASCII letters
// compared without regard to case.
//
//   auto root = parse_key_values(text);
//   if (!root) return std::nullopt;               // callers drop the sentence
//   const KeyValue* state = find_key(*root, "AppState");
//   if (const KeyValueGroup* group = state ? state->value.group() : nullptr) ...
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_core::games {

struct KeyValue;
using KeyValueGroup = std::vector<KeyValue>;

// A value: a text, or a group of entries.
struct KeyValueNode {
  std::variant<std::string, KeyValueGroup> value;

  const std::string* text() const { return std::get_if<std::string>(&value); }
  const KeyValueGroup* group() const { return std::get_if<KeyValueGroup>(&value); }
  bool operator==(const KeyValueNode&) const = default;
};

struct KeyValue {
  std::string key;
  KeyValueNode value;
  bool operator==(const KeyValue&) const = default;
};

// Groups nested deeper than this are refused (a hostile file can't exhaust
// the stack of the reader).
inline constexpr std::size_t MAX_KEY_VALUES_DEPTH = 128;

// The root entries of `text` (UTF-8), or one sentence: "a quoted string never
// ends", "a `{` is never closed", "`{key}` has no value", "`{key}` is followed
// by a stray `}`", "unexpected brace", or "groups are nested more than 128
// deep".
korvex::Result<KeyValueGroup, std::string> parse_key_values(std::string_view text);

// The first entry of `group` whose key equals `key`, ASCII letters compared
// without regard to case; none when there is none.
const KeyValue* find_key(const KeyValueGroup& group, std::string_view key);

// The text of that entry; none when there is no such entry or its value is a group.
const std::string* find_text(const KeyValueGroup& group, std::string_view key);

}  // namespace korvex_core::games
