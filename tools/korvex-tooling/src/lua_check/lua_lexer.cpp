// The Lua 5.4 lexer: the same character classes as Lua's own (ASCII letters,
// digits and "_" make names; any other byte is a token of its own), the same
// line counting ("\r\n" and "\n\r" are one break) and the same token buffer,
// so that an error's "near" text is the one Lua prints.
#include "lua_lexer.hpp"

#include <array>
#include <cstring>

namespace korvex_tooling::lua_check {
namespace {

// Turns Lua source into tokens, one for each call of next(). That calls lex(), which picks a
// branch by the first byte, moves `pos_` past the element and answers with a kind; strings,
// numbers and long brackets go to their own readers, which return false once lex_error() has
// stored a message. `buf_` is emptied when a token begins and gathers the text an error quotes, so
// it says nothing about earlier tokens. near_text() therefore works from a token's offsets, and
// the source must still be alive when it is called.
constexpr std::array<const char*, 36> TOKEN_NAMES = {
    "and",   "break", "do",  "else", "elseif", "end",    "false", "for",  "function", "goto",     "if",     "in",
    "local", "nil",   "not", "or",   "repeat", "return", "then",  "true", "until",    "while",    "//",     "..",
    "...",   "==",    ">=",  "<=",   "~=",     "<<",     ">>",    "::",   "<eof>",    "<number>", "<name>", "<string>"};

bool is_alpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_alnum(int c) { return is_alpha(c) || is_digit(c); }
bool is_xdigit(int c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_newline(int c) { return c == '\n' || c == '\r'; }
// Only for characters is_xdigit() accepts. Setting bit 0x20 turns an upper case letter into its
// lower case one: 'F' (0x46) becomes 'f' (0x66), which gives 15.
int hex_value(int c) { return is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

// Whether Lua reads `text` as a number (its str2int or, failing that, its
// strtod-based str2d, which refuses "inf" and "nan").
bool is_numeral(std::string_view text) {
  std::size_t i = 0;
  const bool hex = text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  if (hex) i = 2;
  std::size_t digits = 0;
  // A hexadecimal numeral takes hex digits on both sides of the point, but its exponent below is
  // read with is_digit(), so "0x1p10" passes and "0x1pA" doesn't.
  auto digit = [&](char c) { return hex ? is_xdigit(static_cast<unsigned char>(c)) : is_digit(c); };
  while (i < text.size() && digit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && digit(text[i])) ++i, ++digits;
  }
  // Digits before and after the point count together: "3." and ".5" are numbers, while "0x" and
  // "0x." are not.
  if (digits == 0) return false;
  if (i < text.size() && (hex ? (text[i] == 'p' || text[i] == 'P') : (text[i] == 'e' || text[i] == 'E'))) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t exponent = 0;
    while (i < text.size() && is_digit(text[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  // Anything left over makes it malformed. In "3..2" the scan stops at the second point, with i =
  // 2 of 4.
  return i == text.size();
}

// Lua quotes a buffer with "%s": the text ends at its first NUL byte.
std::string in_quotes(std::string_view text) {
  const auto nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::string out = "'";
  out += text;
  out += '\'';
  return out;
}

}  // namespace

std::string token_to_text(int kind) {
  if (kind < 256) {
    // Printable ASCII is shown as itself and other bytes by number, so byte 200 gives '<\200>'.
    if (kind >= 0x20 && kind < 0x7F) return std::string{'\'', static_cast<char>(kind), '\''};
    return "'<\\" + std::to_string(kind) + ">'";
  }
  // TK_ERROR lies one past the end of the table, so this bound keeps it from being used as an
  // index.
  if (kind - TK_AND >= static_cast<int>(TOKEN_NAMES.size())) return "<eof>";
  // The table is indexed by distance from TK_AND, so its order must follow the enum's exactly. A
  // token kind added in one place only would shift the names after it.
  const char* name = TOKEN_NAMES[kind - TK_AND];
  // Words and symbols below TK_EOS get quotes; "<eof>", "<number>", "<name>" and "<string>" stand
  // for classes of token and stay bare.
  if (kind < TK_EOS) return std::string("'") + name + "'";
  return name;
}

std::string LuaLexer::near_text(const Token& token) const {
  switch (token.kind) {
    case TK_NAME:
    case TK_NUMBER: return in_quotes(text(token));
    case TK_STRING: {
      if (!token.long_string) {
        // The token buffer of a short string: its quotes and its characters
        // with the escapes read. Rebuilt here, since only errors need it.
        LuaLexer again(src_.substr(0, token.end));
        // A second lexer is needed because this method is const and `buf_` may already belong to a
        // later token. The token was read without error once, so reading it again from its first
        // quote succeeds and leaves the same buffer.
        again.pos_ = token.start;
        again.read_string();
        return in_quotes(again.buf_);
      }
      // A long string: as written, each line break one "\n", the break right
      // after the opening brackets left out.
      const std::string_view raw = text(token);
      std::size_t i = 1;
      while (i < raw.size() && raw[i] == '=') ++i;
      // Here `i` is at the second '[', so this copies the whole opening: for "[==[" i is 3 and
      // four characters are taken.
      std::string out(raw.substr(0, i + 1));
      i += 1;
      auto line_break = [&](std::size_t at) {
        std::size_t n = 1;
        // Two different break characters in a row count as one break, two equal ones as two, which
        // is the rule inc_line() follows.
        if (at + 1 < raw.size() && (raw[at + 1] == '\n' || raw[at + 1] == '\r') && raw[at + 1] != raw[at]) n = 2;
        return n;
      };
      if (i < raw.size() && (raw[i] == '\n' || raw[i] == '\r')) i += line_break(i);
      while (i < raw.size()) {
        if (raw[i] == '\n' || raw[i] == '\r') {
          i += line_break(i);
          out += '\n';
        } else {
          out += raw[i++];
        }
      }
      return in_quotes(out);
    }
    default: return token_to_text(token.kind);
  }
}

void LuaLexer::inc_line() {
  // The first character is kept for the comparison: "\r\n" is passed as a pair, whereas in "\n\n"
  // the second one is left to count as a line of its own.
  const int old = cur();
  advance();
  if (is_newline(cur()) && cur() != old) advance();
  ++line_;
}

// Measures a long bracket from the '[' or ']' under the cursor. The result is the number of '='
// plus 2 when a second bracket follows ("[[" gives 2, "[==[" gives 4), 1 for a lone bracket, and 0
// for one with '=' but no partner. The second bracket is not consumed, so callers must step over
// it. With `save`, what was passed goes to `buf_` for an error to quote.
std::size_t LuaLexer::skip_sep(bool save) {
  std::size_t count = 0;
  const int s = cur();
  if (save) buf_ += static_cast<char>(s);
  advance();
  while (cur() == '=') {
    if (save) buf_ += '=';
    advance();
    ++count;
  }
  return cur() == s ? count + 2 : count == 0 ? 1 : 0;
}

// Returns false in every case, so a reader can record the error and give up in one statement.
// Apart from TK_EOS, the value of `near_kind` makes no difference: the quoted text is `buf_`.
bool LuaLexer::lex_error(std::string message, int near_kind) {
  error_ = std::move(message);
  error_ += " near ";
  if (near_kind == TK_EOS)
    error_ += "<eof>";
  else
    error_ += in_quotes(buf_);
  return false;
}

bool LuaLexer::read_long(std::size_t sep, bool is_string) {
  // Taken before the loop moves `line_`, since the message names the line where the bracket
  // opened.
  const std::uint64_t start_line = line_;
  advance();  // the second '['
  // A line break right after the opening bracket isn't part of the string, but it must still be
  // counted.
  if (is_newline(cur())) inc_line();
  for (;;) {
    const int c = cur();
    if (c < 0) {
      return lex_error(std::string("unfinished long ") + (is_string ? "string" : "comment") + " (starting at line " +
                           std::to_string(start_line) + ")",
                       TK_EOS);
    }
    if (c == ']') {
      // On a mismatch the cursor rests on the character that ended the run, which may itself begin
      // the real closing. With sep 3, "]]=]" first measures 2, then 3 from the second ']'.
      if (skip_sep(false) == sep) {
        advance();
        return true;
      }
    } else if (c == '\n' || c == '\r') {
      inc_line();
    } else {
      // Nothing in a long string needs a look: run to the next bracket or
      // line break at once.
      const char* from = src_.data() + pos_;
      const char* rest_end = src_.data() + src_.size();
      const char* p = from;
      while (p < rest_end && *p != ']' && *p != '\n' && *p != '\r') ++p;
      // The character at `from` was neither a bracket nor a break, so this moves on by at least
      // one and the loop can't stall.
      pos_ += static_cast<std::size_t>(p - from);
    }
  }
}

bool LuaLexer::esc_check(bool ok, const char* message) {
  if (ok) return true;
  // The offending character joins the buffer so that the message shows it: "\xg" is quoted up to
  // and including the g. At the end of the source there is nothing to add.
  if (cur() >= 0) save_and_next();
  return lex_error(message, TK_STRING);
}

// After a bad escape, moves behind the closing quote or up to the line break, so that the rest of
// the string isn't read as code. The line break itself is left for lex(), which counts it.
void LuaLexer::skip_rest_of_string(int delimiter) {
  while (cur() >= 0 && !is_newline(cur())) {
    const int c = cur();
    advance();
    if (c == delimiter) return;
    // A backslash takes its next character along; otherwise an escaped quote would look like the
    // end of the string.
    if (c == '\\' && cur() >= 0 && !is_newline(cur())) advance();
  }
}

// Reads a short string with the cursor on its opening quote, and leaves both quotes and the
// decoded characters in `buf_`. An escape is first saved as written, so an error can quote it.
// Once it is known to be good, `buf_` is cut back to the backslash, which the decoded byte then
// replaces.
bool LuaLexer::read_string() {
  const int del = cur();
  buf_.clear();
  save_and_next();
  auto fail = [&] {
    skip_rest_of_string(del);
    return false;
  };
  while (cur() != del) {
    const int c0 = cur();
    if (c0 < 0) return lex_error("unfinished string", TK_EOS);
    // No skipping is needed here: the cursor already stands at the line break, where reading
    // resumes.
    if (is_newline(c0)) return lex_error("unfinished string", TK_STRING);
    if (c0 != '\\') {
      save_and_next();
      continue;
    }
    save_and_next();  // keeps the '\\' for error messages
    int c = 0;
    bool read_next = true;  // the escape's last character is still to skip
    switch (cur()) {
      case 'a': c = '\a'; break;
      case 'b': c = '\b'; break;
      case 'f': c = '\f'; break;
      case 'n': c = '\n'; break;
      case 'r': c = '\r'; break;
      case 't': c = '\t'; break;
      case 'v': c = '\v'; break;
      case '\\': c = '\\'; break;
      case '"': c = '"'; break;
      case '\'': c = '\''; break;
      case 'x': {
        save_and_next();
        if (!esc_check(is_xdigit(cur()), "hexadecimal digit expected")) return fail();
        int r = hex_value(cur());
        save_and_next();
        if (!esc_check(is_xdigit(cur()), "hexadecimal digit expected")) return fail();
        r = (r << 4) + hex_value(cur());
        // Drops the 'x' and the first digit, leaving the backslash as the last byte. For "\x41", r
        // goes from 4 to 65.
        buf_.resize(buf_.size() - 2);
        c = r;
        break;
      }
      case 'u': {
        std::size_t remove = 4;  // '\\', 'u', '{' and the first digit
        save_and_next();
        if (!esc_check(cur() == '{', "missing '{'")) return fail();
        save_and_next();
        if (!esc_check(is_xdigit(cur()), "hexadecimal digit expected")) return fail();
        unsigned long r = static_cast<unsigned long>(hex_value(cur()));
        for (;;) {
          save_and_next();
          if (!is_xdigit(cur())) break;
          ++remove;
          // Tested before the shift, so the value stays within 31 bits.
          if (!esc_check(r <= (0x7FFFFFFFu >> 4), "UTF-8 value too large")) return fail();
          r = (r << 4) + static_cast<unsigned long>(hex_value(cur()));
        }
        if (!esc_check(cur() == '}', "missing '}'")) return fail();
        advance();
        buf_.resize(buf_.size() - remove);
        // The UTF-8 bytes themselves matter only for the token's text.
        char bytes[8];
        int n = 0;
        if (r < 0x80) {
          bytes[n++] = static_cast<char>(r);
        } else {
          unsigned int mfb = 0x3f;
          char rev[8];
          int k = 0;
          do {
            // Continuation bytes come out last first, six bits each, while `mfb` tracks what still
            // fits in the lead byte. 0x20AC yields 0xAC, then 0x82, then the lead byte 0xE2, and
            // the loop below turns them round.
            rev[k++] = static_cast<char>(0x80 | (r & 0x3f));
            r >>= 6;
            mfb >>= 1;
          } while (r > mfb);
          rev[k++] = static_cast<char>((~mfb << 1) | r);
          while (k > 0) bytes[n++] = rev[--k];
        }
        buf_.append(bytes, static_cast<std::size_t>(n));
        // The bytes are in place and the backslash is gone, so the replacement at the end of the
        // loop must be skipped.
        continue;
      }
      case '\n':
      case '\r':
        inc_line();
        c = '\n';
        // inc_line() has already passed the break; one more advance would lose the first character
        // of the next line.
        read_next = false;
        break;
      case -1: continue;  // "unfinished string" on the next round
      case 'z': {
        buf_.pop_back();
        advance();
        while (is_space(cur())) {
          if (is_newline(cur()))
            inc_line();
          else
            advance();
        }
        continue;
      }
      default: {
        if (!esc_check(is_digit(cur()), "invalid escape sequence")) return fail();
        int r = 0;
        int i = 0;
        for (; i < 3 && is_digit(cur()); ++i) {
          r = 10 * r + cur() - '0';
          save_and_next();
        }
        if (!esc_check(r <= 255, "decimal escape too large")) return fail();
        // At most three digits were saved, and `i` says how many. "\0651" takes 065, giving 'A',
        // and leaves the 1 as an ordinary character.
        buf_.resize(buf_.size() - static_cast<std::size_t>(i));
        c = r;
        read_next = false;
        break;
      }
    }
    if (read_next) advance();
    buf_.back() = static_cast<char>(c);  // in place of the '\\'
  }
  save_and_next();
  return true;
}

// Collects generously and judges afterwards, so "3af" is one malformed number and not a number and
// a name. The caller may already have put a leading '.' in `buf_`.
bool LuaLexer::read_numeral() {
  const char* expo = "Ee";
  const int first = cur();
  save_and_next();
  auto check_next2 = [&](const char* set) {
    if (cur() == set[0] || cur() == set[1]) {
      save_and_next();
      return true;
    }
    return false;
  };
  if (first == '0' && check_next2("xX")) expo = "Pp";
  for (;;) {
    // The exponent is tried before hex digits because 'e' is both. In "1e-5" this takes the sign
    // too; in "0xe+1" the mark is 'p', so the number ends before the '+'.
    if (check_next2(expo))
      check_next2("-+");
    else if (is_xdigit(cur()) || cur() == '.')
      save_and_next();
    else
      break;
  }
  // A letter touching the number is drawn in to make the check fail: "12gh" is reported near
  // '12g'.
  if (is_alpha(cur())) save_and_next();
  if (!is_numeral(buf_)) return lex_error("malformed number", TK_NUMBER);
  return true;
}

int LuaLexer::lex(Token& token) {
  buf_.clear();
  for (;;) {
    // Set again on each round, so that blanks and comments passed before the token are not part of
    // it.
    token.start = pos_;
    token.line = line_;
    const int c = cur();
    switch (c) {
      case '\n':
      case '\r': inc_line(); break;
      case ' ':
      case '\f':
      case '\t':
      case '\v': advance(); break;
      case '-': {
        advance();
        if (cur() != '-') return '-';
        advance();
        if (cur() == '[') {
          const std::size_t sep = skip_sep(false);
          // "--[" without a full long bracket is an ordinary comment, and the scan below carries
          // on from wherever skip_sep() stopped.
          if (sep >= 2) {
            if (!read_long(sep, false)) return TK_ERROR;
            break;
          }
        }
        const char* from = src_.data() + pos_;
        const char* rest_end = src_.data() + src_.size();
        const char* p = from;
        while (p < rest_end && *p != '\n' && *p != '\r') ++p;
        pos_ += static_cast<std::size_t>(p - from);
        break;
      }
      case '[': {
        const std::size_t sep = skip_sep(true);
        if (sep >= 2) {
          token.long_string = true;
          return read_long(sep, true) ? TK_STRING : TK_ERROR;
        }
        if (sep == 0) {
          lex_error("invalid long string delimiter", TK_STRING);
          return TK_ERROR;
        }
        return '[';
      }
      case '=':
        advance();
        if (cur() == '=') return advance(), TK_EQ;
        return '=';
      case '<':
        advance();
        if (cur() == '=') return advance(), TK_LE;
        if (cur() == '<') return advance(), TK_SHL;
        return '<';
      case '>':
        advance();
        if (cur() == '=') return advance(), TK_GE;
        if (cur() == '>') return advance(), TK_SHR;
        return '>';
      case '/':
        advance();
        if (cur() == '/') return advance(), TK_IDIV;
        return '/';
      case '~':
        advance();
        if (cur() == '=') return advance(), TK_NE;
        return '~';
      case ':':
        advance();
        if (cur() == ':') return advance(), TK_DBCOLON;
        return ':';
      case '"':
      case '\'': return read_string() ? TK_STRING : TK_ERROR;
      case '.':
        save_and_next();
        if (cur() == '.') {
          advance();
          if (cur() == '.') return advance(), TK_DOTS;
          return TK_CONCAT;
        }
        // The point is already saved, so a numeral such as ".5" is checked with it.
        if (!is_digit(cur())) return '.';
        return read_numeral() ? TK_NUMBER : TK_ERROR;
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
      case '8':
      case '9': return read_numeral() ? TK_NUMBER : TK_ERROR;
      case -1: return TK_EOS;
      default: {
        if (!is_alpha(c)) {
          // Bytes outside the known classes become tokens of their own value, NUL included, and it
          // is left to the parser to refuse them.
          advance();
          return c;
        }
        std::uint32_t hash = 2166136261u;
        const std::size_t start = pos_;
        while (pos_ < src_.size() && is_alnum(static_cast<unsigned char>(src_[pos_]))) {
          // Must stay the same calculation as the parser's name_hash(), because its fixed names,
          // such as "_ENV", are compared with names hashed here.
          hash = (hash ^ static_cast<unsigned char>(src_[pos_])) * 16777619u;
          ++pos_;
        }
        token.hash = hash;
        const std::string_view word = src_.substr(start, pos_ - start);
        // A cheap filter before the table search: reserved words have 2 ("do") to 8 ("function")
        // letters and begin with 'a' to 'w'.
        if (word.size() >= 2 && word.size() <= 8 && word[0] >= 'a' && word[0] <= 'w') {
          for (int k = TK_AND; k <= TK_WHILE; ++k) {
            const char* name = TOKEN_NAMES[k - TK_AND];
            if (name[0] == word[0] && std::strlen(name) == word.size() &&
                std::memcmp(name, word.data(), word.size()) == 0)
              return k;
          }
        }
        return TK_NAME;
      }
    }
  }
}

Token LuaLexer::next() {
  Token token;
  token.kind = lex(token);
  token.end = pos_;
  return token;
}

}  // namespace korvex_tooling::lua_check
