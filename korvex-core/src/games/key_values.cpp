// The KeyValues reader: a tokenizer over the characters and a group reader
// over its tokens. The reader pulls one token at a time, and the tokenizer's
// sentence wins over the group reader's as if the whole text were tokenized
// first. Groups nest at most MAX_KEY_VALUES_DEPTH deep.
#include "korvex/core/games/key_values.hpp"

#include <fmt/format.h>

#include <optional>

#include "korvex/base/utf8.hpp"
#include "korvex/records/text/unicode.hpp"
#include "korvex/base/text.hpp"

namespace korvex_core::games {

namespace {

namespace utf8 = korvex_base::utf8;

constexpr std::string_view QUOTE_NEVER_ENDS = "a quoted string never ends";
constexpr std::string_view BRACE_NEVER_CLOSED = "a `{` is never closed";
constexpr std::string_view NO_VALUE = "`{}` has no value";
constexpr std::string_view STRAY_CLOSE = "`{}` is followed by a stray `}}`";
constexpr std::string_view UNEXPECTED_BRACE = "unexpected brace";
constexpr std::string_view TOO_DEEP = "groups are nested more than {} deep";

struct Token {
  enum class Kind { text, open, close };
  Kind kind = Kind::text;
  std::string text;
};

// The tokenizer: white space between tokens, comments from a "/" that starts
// a token to the end of its line, quoted texts with their escapes, bare words.
// It hands out one token at a time, so a text of many tokens costs no more
// memory than its entries.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  // The next token; none at the end of the text.
  korvex::Result<std::optional<Token>, std::string> next() {
    while (at_ < text_.size()) {
      const utf8::Decoded c = utf8::decode(text_, at_);
      const char byte = text_[at_];
      if (c.valid && korvex_records::text::is_white_space(c.code_point)) {
        at_ += c.length;
      } else if (byte == '{' || byte == '}') {
        ++at_;
        return std::optional<Token>(Token{byte == '{' ? Token::Kind::open : Token::Kind::close, {}});
      } else if (byte == '/') {
        const std::size_t line_end = text_.find('\n', at_);
        at_ = line_end == std::string_view::npos ? text_.size() : line_end + 1;
      } else if (byte == '"') {
        return quoted();
      } else {
        return std::optional<Token>(bare_word());
      }
    }
    return std::optional<Token>();
  }

 private:
  korvex::Result<std::optional<Token>, std::string> quoted() {
    std::string quoted;
    for (++at_;;) {
      if (at_ >= text_.size()) return korvex::Err{std::string(QUOTE_NEVER_ENDS)};
      const char next = text_[at_];
      if (next == '"') break;
      if (next != '\\') {
        quoted += next;
        ++at_;
        continue;
      }
      if (++at_ >= text_.size()) return korvex::Err{std::string(QUOTE_NEVER_ENDS)};
      const std::size_t length = utf8::decode(text_, at_).length;
      if (text_[at_] == 'n') {
        quoted += '\n';
      } else if (text_[at_] == 't') {
        quoted += '\t';
      } else {
        quoted += text_.substr(at_, length);
      }
      at_ += length;
    }
    ++at_;  // the closing quote
    return std::optional<Token>(Token{Token::Kind::text, std::move(quoted)});
  }

  // Up to white space (consumed), a quote or a brace (left for the next
  // token), or the end of the text.
  Token bare_word() {
    const std::size_t start = at_;
    while (at_ < text_.size()) {
      const char next = text_[at_];
      if (next == '"' || next == '{' || next == '}')
        return {Token::Kind::text, std::string(text_.substr(start, at_ - start))};
      const utf8::Decoded d = utf8::decode(text_, at_);
      if (d.valid && korvex_records::text::is_white_space(d.code_point)) {
        Token word{Token::Kind::text, std::string(text_.substr(start, at_ - start))};
        at_ += d.length;
        return word;
      }
      at_ += d.length;
    }
    return {Token::Kind::text, std::string(text_.substr(start))};
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

// The group reader. The root is a group without braces (`depth` 0); a nested
// group ends at its "}".
korvex::Result<KeyValueGroup, std::string> read_group(Tokenizer& tokens, std::size_t depth) {
  KeyValueGroup group;
  for (;;) {
    auto key = tokens.next();
    if (!key) return korvex::Err{std::move(key).error()};
    if (!*key) {
      if (depth == 0) return group;
      return korvex::Err{std::string(BRACE_NEVER_CLOSED)};
    }
    if ((*key)->kind == Token::Kind::close && depth > 0) return group;
    if ((*key)->kind != Token::Kind::text) return korvex::Err{std::string(UNEXPECTED_BRACE)};
    std::string& name = (*key)->text;
    auto value = tokens.next();
    if (!value) return korvex::Err{std::move(value).error()};
    if (!*value) return korvex::Err{fmt::format(NO_VALUE, name)};
    if ((*value)->kind == Token::Kind::close) return korvex::Err{fmt::format(STRAY_CLOSE, name)};
    if ((*value)->kind == Token::Kind::text) {
      group.push_back({std::move(name), {std::move((*value)->text)}});
      continue;
    }
    if (depth == MAX_KEY_VALUES_DEPTH) return korvex::Err{fmt::format(TOO_DEEP, MAX_KEY_VALUES_DEPTH)};
    auto inner = read_group(tokens, depth + 1);
    if (!inner) return inner;
    group.push_back({std::move(name), {std::move(*inner)}});
  }
}

}  // namespace

korvex::Result<KeyValueGroup, std::string> parse_key_values(std::string_view text) {
  Tokenizer tokens(text);
  auto root = read_group(tokens, 0);
  if (root) return root;
  // A text that doesn't tokenize fails with the tokenizer's sentence, wherever
  // the groups went wrong before it.
  for (;;) {
    auto token = tokens.next();
    if (!token) return korvex::Err{std::move(token).error()};
    if (!*token) return root;
  }
}

const KeyValue* find_key(const KeyValueGroup& group, std::string_view key) {
  for (const KeyValue& entry : group) {
    if (korvex_base::text::ascii_iequal(entry.key, key)) return &entry;
  }
  return nullptr;
}

const std::string* find_text(const KeyValueGroup& group, std::string_view key) {
  const KeyValue* entry = find_key(group, key);
  return entry ? entry->value.text() : nullptr;
}

}  // namespace korvex_core::games
