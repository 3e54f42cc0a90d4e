// The Lua 5.4 lexer of the router script check: tokens, line counting and the
// lexical errors, each as Lua 5.4's llex words it. It keeps what an error
// message needs ("near" and the token's text) and nothing else: no string or
// number values. A lexical error comes back as the token ERROR with its
// message; the lexer has then moved past the bad element, so reading goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvex_tooling::lua_check {

// Token kinds: a single character is its own byte value; the rest follow in
// Lua's order of reserved words and symbols.
enum Tok : int {
  TK_AND = 257,
  TK_BREAK,
  TK_DO,
  TK_ELSE,
  TK_ELSEIF,
  TK_END,
  TK_FALSE,
  TK_FOR,
  TK_FUNCTION,
  TK_GOTO,
  TK_IF,
  TK_IN,
  TK_LOCAL,
  TK_NIL,
  TK_NOT,
  TK_OR,
  TK_REPEAT,
  TK_RETURN,
  TK_THEN,
  TK_TRUE,
  TK_UNTIL,
  TK_WHILE,
  TK_IDIV,
  TK_CONCAT,
  TK_DOTS,
  TK_EQ,
  TK_GE,
  TK_LE,
  TK_NE,
  TK_SHL,
  TK_SHR,
  TK_DBCOLON,
  TK_EOS,
  TK_NUMBER,
  TK_NAME,
  TK_STRING,
  TK_ERROR,  // a lexical error; its message is error_message()
};

struct Token {
  int kind = TK_EOS;
  std::size_t start = 0;  // byte offsets of the token in the source
  std::size_t end = 0;
  std::uint64_t line = 1;  // the line the token starts on
  std::uint32_t hash = 0;  // names only
  bool long_string = false;
};

// How Lua writes a token kind in a message: "'end'", "'='", "<eof>", "<name>".
std::string token_to_text(int kind);

class LuaLexer {
 public:
  explicit LuaLexer(std::string_view source) : src_(source) {}

  // Reads the next token. `line()` is then the line after it, as in Lua.
  Token next();
  std::uint64_t line() const { return line_; }
  const std::string& error_message() const { return error_; }
  // The "near" part of a message about `token`: its text as Lua quotes it.
  std::string near_text(const Token& token) const;
  std::string_view text(const Token& token) const { return src_.substr(token.start, token.end - token.start); }

 private:
  int cur() const { return pos_ < src_.size() ? static_cast<unsigned char>(src_[pos_]) : -1; }
  void advance() { ++pos_; }
  void save_and_next() {
    buf_ += src_[pos_];
    ++pos_;
  }
  void inc_line();
  std::size_t skip_sep(bool save);
  bool read_long(std::size_t sep, bool is_string);
  bool read_string();
  bool read_numeral();
  bool esc_check(bool ok, const char* message);
  bool lex_error(std::string message, int near_kind);
  void skip_rest_of_string(int delimiter);
  int lex(Token& token);

  std::string_view src_;
  std::size_t pos_ = 0;
  std::uint64_t line_ = 1;
  std::string buf_;    // Lua's token buffer, kept for short strings and numbers
  std::string error_;  // the message of the last ERROR token
};

}  // namespace korvex_tooling::lua_check
