// The TOML 1.1.0 reader: one pass over the text, building the value tree with
// the span of every key, value and header. Errors are values: every function
// returns false after recording the first fault in `error_`.
#include "korvex/records/toml/parse.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "korvex/base/utf8.hpp"
#include "korvex/records/text/number.hpp"
#include "toml/statements.hpp"

namespace korvex_records::toml {

namespace {

using u128 = unsigned __int128;

constexpr std::string_view INVALID_UTF8 = "invalid UTF-8";
constexpr std::string_view CONTROL_CHARACTER = "control characters other than tab are not allowed here";
constexpr std::string_view BARE_CARRIAGE_RETURN = "a carriage return must be followed by a line feed";
constexpr std::string_view EXPECTED_VALUE = "expected a value";
constexpr std::string_view EXPECTED_KEY = "expected a key";
constexpr std::string_view EXPECTED_EQUALS = "expected `=` after a key";
constexpr std::string_view EXPECTED_LINE_END = "expected a new line after this";
constexpr std::string_view EXPECTED_HEADER_END = "expected `]` to close the table header";
constexpr std::string_view EXPECTED_ARRAY_HEADER_END = "expected `]]` to close the array of tables header";
constexpr std::string_view EXPECTED_ARRAY_SEPARATOR = "expected `,` or `]` in an array";
constexpr std::string_view EXPECTED_INLINE_SEPARATOR = "expected `,` or `}` in an inline table";
constexpr std::string_view UNTERMINATED_STRING = "unterminated string";
constexpr std::string_view NEWLINE_IN_STRING = "a single-line string cannot hold a line break";
constexpr std::string_view INVALID_ESCAPE = "invalid escape sequence";
constexpr std::string_view INVALID_CODE_POINT = "the escape names no Unicode scalar value";
constexpr std::string_view TOO_MANY_QUOTES = "too many quotes at the end of a multi-line string";
constexpr std::string_view INVALID_NUMBER = "invalid number";
constexpr std::string_view INVALID_DATE_TIME = "invalid date or time";
// The number is written out here while the checks compare with MAX_DEPTH, so a change of that
// limit has to reach this text too.
constexpr std::string_view TOO_DEEP = "nested more than 128 levels deep";
constexpr std::string_view TOO_LARGE = "the text is 4 GiB or larger";
constexpr std::string_view EXTEND_INLINE = "an inline table cannot be extended";
constexpr std::string_view NOT_A_TABLE = "this key is not a table";

bool is_bare_key_char(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool is_hex(unsigned char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Expects a byte that is_hex() accepted; any other byte gives a meaningless number. For example
// 'b' gives 98 - 97 + 10 = 11.
int hex_value(unsigned char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
// Control characters that no string or comment may hold (tab is allowed).
bool is_forbidden_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7f; }

// The month must be 1 to 12, since it indexes DAYS directly; date_time() tests it before calling.
// A century is a leap year only when 400 divides it: February has 29 days in 2000 and 28 in 1900.
int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return DAYS[month - 1];
}

// One part of a dotted key. The text is decoded, without quotes and with escapes resolved, while
// the span covers the source as written, quotes included.
struct KeyPart {
  std::string text;
  Span span;
};

// A recursive descent reader over one cursor, p_, that moves forward through s_. The text, the
// root table and the statement list are borrowed and must outlive the parser. The cursor and the
// current table are not reset as a whole, so one object serves one run().
class Parser {
 public:
  Parser(std::string_view text, Table& root, std::vector<detail::Statement>* statements)
      : s_(text), n_(text.size()), root_(root), statements_(statements) {}

  bool run();
  const ParseError& error() const { return error_; }

 private:
  // ---- errors ----
  bool fail(std::string_view message, std::size_t start, std::size_t end) {
    // An end before the start is turned into an empty span, so that a recorded span never runs
    // backwards.
    if (end < start) end = start;
    error_.message = std::string(message);
    error_.span = Span{static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(end)};
    return false;
  }
  // Marks the single byte at the cursor, or an empty span when the text has ended.
  bool fail_here(std::string_view message) { return fail(message, p_, p_ < n_ ? p_ + 1 : p_); }

  // Reading past the end gives 0, which lets callers look several bytes ahead without a bounds
  // check. A real NUL byte in the text looks the same, so a test for the end of the text has to
  // compare p_ with n_.
  unsigned char at(std::size_t i) const { return i < n_ ? static_cast<unsigned char>(s_[i]) : 0; }
  unsigned char cur() const { return at(p_); }
  // p_ must not be greater than n_, because substr throws beyond the end. When fewer bytes are
  // left than `w` has, the comparison is simply false.
  bool starts_with(std::string_view w) const { return s_.substr(p_, w.size()) == w; }
  static Span span(std::size_t a, std::size_t b) {
    return Span{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
  }

  // ---- layout ----
  void skip_ws() {
    while (p_ < n_ && (s_[p_] == ' ' || s_[p_] == '\t')) ++p_;
  }
  bool skip_comment();
  bool skip_ws_comments_newlines();
  bool end_of_line();

  // ---- statements ----
  bool header();
  bool key_value(Table& table, std::size_t depth, bool record);
  bool key(std::vector<KeyPart>& parts);
  bool simple_key(KeyPart& part);

  // ---- values ----
  bool value(Value& out, std::size_t depth);
  bool basic_string(std::string& out);
  bool literal_string(std::string& out);
  bool multiline_string(std::string& out, char quote);
  bool escape(std::string& out);
  bool array(Value& out, std::size_t depth);
  bool inline_table(Value& out, std::size_t depth);
  bool number_or_date(Value& out);
  bool special_float(Value& out, std::size_t start, bool negative);
  bool prefixed_integer(Value& out, std::size_t start, int base);
  bool decimal_number(Value& out, std::size_t start);
  bool date_time(Value& out, std::size_t start);
  bool digits(std::size_t count, int& out);
  bool time_part(DateTime& dt);

  std::string_view s_;
  std::size_t n_;
  std::size_t p_ = 0;
  Table& root_;
  // The table that top-level key/value statements write into. It points into the tree and is set
  // anew by each header that is accepted, so it is not carried across the insertions a header
  // makes elsewhere.
  Table* current_ = nullptr;
  // The number of key parts in the last header, 0 before the first one. Keys below the header add
  // to it when checked against MAX_DEPTH.
  std::size_t current_depth_ = 0;
  // Null when the caller wants no list of statements.
  std::vector<detail::Statement>* statements_;
  // Key parts of the statements being read, one list per inline table level,
  // kept between statements so that their buffers are reused.
  std::vector<std::vector<KeyPart>> key_parts_;
  // Index of the list in `key_parts_` that the next key_value() call takes; it equals the number
  // of such calls now running.
  std::size_t key_level_ = 0;
  std::string number_buffer_;
  ParseError error_;
};

// Stops in front of the line break and leaves it there, because the callers differ in what a line
// break means to them. The end of the text also ends a comment.
bool Parser::skip_comment() {
  // At '#': the comment runs to the end of the line.
  ++p_;
  while (p_ < n_) {
    unsigned char c = static_cast<unsigned char>(s_[p_]);
    if (c == '\n') return true;
    if (c == '\r') {
      if (at(p_ + 1) == '\n') return true;
      return fail_here(BARE_CARRIAGE_RETURN);
    }
    if (is_forbidden_control(c)) return fail_here(CONTROL_CHARACTER);
    ++p_;
  }
  return true;
}

// Inside arrays and inline tables: white space, line breaks and comments.
bool Parser::skip_ws_comments_newlines() {
  for (;;) {
    skip_ws();
    unsigned char c = cur();
    if (c == '\n') {
      ++p_;
    } else if (c == '\r') {
      if (at(p_ + 1) != '\n') return fail_here(BARE_CARRIAGE_RETURN);
      p_ += 2;
    } else if (c == '#') {
      if (!skip_comment()) return false;
    } else {
      // The end of the text arrives here too, as cur() is then 0. The caller finds neither a
      // separator nor a closing bracket and reports the fault itself.
      return true;
    }
  }
}

// After a statement: white space, an optional comment, then a line break or
// the end of the text. The line break is consumed.
bool Parser::end_of_line() {
  skip_ws();
  if (cur() == '#' && !skip_comment()) return false;
  if (p_ >= n_) return true;
  if (s_[p_] == '\n') {
    ++p_;
    return true;
  }
  if (s_[p_] == '\r' && at(p_ + 1) == '\n') {
    p_ += 2;
    return true;
  }
  if (s_[p_] == '\r') return fail_here(BARE_CARRIAGE_RETURN);
  return fail_here(EXPECTED_LINE_END);
}

bool Parser::run() {
  // Spans store 32-bit offsets, so every offset up to and including n_ has to fit. This test comes
  // first because all later spans rely on it.
  if (n_ >= std::numeric_limits<std::uint32_t>::max()) return fail(TOO_LARGE, 0, 0);
  // Checking the whole text once lets the string readers copy bytes of 0x80 and above in bulk
  // without decoding them.
  if (const auto bad = korvex_base::utf8::first_invalid(s_)) return fail(INVALID_UTF8, *bad, *bad + 1);
  // A byte order mark is stepped over, not removed, so spans still count its three bytes.
  if (starts_with("\xEF\xBB\xBF")) p_ = 3;
  current_ = &root_;
  current_depth_ = 0;
  for (;;) {
    skip_ws();
    if (p_ >= n_) return true;
    unsigned char c = cur();
    if (c == '#') {
      if (!skip_comment()) return false;
      continue;
    }
    if (c == '\n') {
      ++p_;
      continue;
    }
    if (c == '\r') {
      if (at(p_ + 1) != '\n') return fail_here(BARE_CARRIAGE_RETURN);
      p_ += 2;
      continue;
    }
    if (c == '[') {
      if (!header()) return false;
    } else {
      // Anything that is not layout or a header is taken for a key; a stray character is then
      // refused by simple_key() as a missing key.
      if (!key_value(*current_, current_depth_, true)) return false;
    }
  }
}

bool Parser::simple_key(KeyPart& part) {
  std::size_t start = p_;
  unsigned char c = cur();
  part.text.clear();
  if (c == '"') {
    // A multi-line string cannot be a key. Without this test its first two quotes would be read as
    // an empty key, which is valid when written as two quotes alone.
    if (starts_with("\"\"\"")) return fail_here(EXPECTED_KEY);
    if (!basic_string(part.text)) return false;
  } else if (c == '\'') {
    if (starts_with("'''")) return fail_here(EXPECTED_KEY);
    if (!literal_string(part.text)) return false;
  } else if (is_bare_key_char(c)) {
    while (p_ < n_ && is_bare_key_char(static_cast<unsigned char>(s_[p_]))) ++p_;
    part.text.assign(s_.substr(start, p_ - start));
  } else {
    return fail_here(EXPECTED_KEY);
  }
  part.span = span(start, p_);
  return true;
}

// Overwrites `parts` from the front so that the strings of an earlier key keep their buffers. On
// success the cursor is past any white space after the key, so callers can test for `=` or `]` at
// once. After a failure the list may still hold old parts and must not be used.
bool Parser::key(std::vector<KeyPart>& parts) {
  std::size_t count = 0;
  for (;;) {
    // Bounds the list while it grows, before the callers add the depth of the enclosing table.
    if (count >= MAX_DEPTH) return fail_here(TOO_DEEP);
    if (parts.size() <= count) parts.emplace_back();
    if (!simple_key(parts[count])) return false;
    ++count;
    skip_ws();
    if (cur() != '.') {
      // Drops the parts left from a longer earlier key: after `a.b.c`, reading `x` must leave one
      // part, not three.
      parts.resize(count);
      return true;
    }
    ++p_;
    skip_ws();
  }
}

bool Parser::header() {
  std::size_t start = p_;
  // The two brackets must touch. In `[ [a]]` the second one is met where a key is expected and is
  // refused.
  bool is_array = at(p_ + 1) == '[';
  p_ += is_array ? 2 : 1;
  skip_ws();
  std::vector<KeyPart> parts;
  if (!key(parts)) return false;
  if (is_array) {
    if (!starts_with("]]")) return fail_here(EXPECTED_ARRAY_HEADER_END);
    p_ += 2;
  } else {
    if (cur() != ']') return fail_here(EXPECTED_HEADER_END);
    ++p_;
  }
  Span header_span = span(start, p_);

  Table* table = &root_;
  // Walks every part but the last and creates the tables that are missing. They are marked
  // implicit so that a later header may still define them: `[a.b]` followed by `[a]` is accepted.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Value* v = table->find(parts[i].text);
    if (v == nullptr) {
      Table implicit(TableKind::implicit);
      implicit.set_header_span(header_span);
      v = table->insert(parts[i].text, Value(std::move(implicit), header_span), parts[i].span);
      // The local table has been moved into the tree, so the pointer has to come from the inserted
      // value.
      table = v->as_table();
    } else if (Table* t = v->as_table()) {
      if (t->kind() == TableKind::inline_table) return fail(EXTEND_INLINE, parts[i].span.start, parts[i].span.end);
      table = t;
    } else if (Array* a = v->as_array(); a != nullptr && a->of_tables()) {
      // A path through an array of tables means its latest element: after two `[[a]]` headers,
      // `[a.b]` adds b to the second. There is always a last element, as the array is created
      // below with its first one already in it.
      table = a->items().back().as_table();
    } else {
      return fail(NOT_A_TABLE, parts[i].span.start, parts[i].span.end);
    }
  }
  const KeyPart& last = parts.back();
  Value* v = table->find(last.text);
  if (is_array) {
    Table element(TableKind::array_element);
    element.set_header_span(header_span);
    if (v == nullptr) {
      // The of_tables mark separates this array from one written as a value. `x = []` followed by
      // `[[x]]` finds an unmarked array and fails as a duplicate key.
      Array a;
      a.set_of_tables(true);
      a.push_back(Value(std::move(element), header_span));
      v = table->insert(last.text, Value(std::move(a), header_span), last.span);
      current_ = v->as_array()->items().back().as_table();
    } else if (Array* a = v->as_array(); a != nullptr && a->of_tables()) {
      current_ = a->push_back(Value(std::move(element), header_span)).as_table();
    } else {
      return fail(DUPLICATE_KEY, last.span.start, last.span.end);
    }
  } else {
    if (v == nullptr) {
      Table t(TableKind::header);
      t.set_header_span(header_span);
      v = table->insert(last.text, Value(std::move(t), header_span), last.span);
      current_ = v->as_table();
    } else if (Table* t = v->as_table(); t != nullptr && t->kind() == TableKind::implicit) {
      // Changing the kind makes this work once: a second `[a]` finds a header table and is
      // refused. The spans now move from the header that implied the table to the one that defines
      // it.
      t->set_kind(TableKind::header);
      t->set_header_span(header_span);
      v->set_span(header_span);
      current_ = t;
    } else {
      return fail(DUPLICATE_KEY, last.span.start, last.span.end);
    }
  }
  current_depth_ = parts.size();
  // The tree is changed before the rest of the line is checked. That does no harm, because a
  // failed run gives the caller the error and not the tree.
  if (!end_of_line()) return false;
  if (statements_) {
    // Recorded after end_of_line(), so the first span also takes in a trailing comment and the
    // line break, while the second covers the brackets alone.
    statements_->push_back(
        detail::Statement{is_array ? detail::StatementKind::array_header : detail::StatementKind::table_header,
                          span(start, p_), header_span});
  }
  return true;
}

// Serves both whole lines and the entries of inline tables. With `statement` false, the caller
// handles what follows the value and nothing is recorded. `depth` is the depth of `into`, before
// the parts of this key are added.
bool Parser::key_value(Table& into, std::size_t depth, bool statement) {
  std::size_t start = p_;
  if (key_parts_.size() <= key_level_) key_parts_.resize(key_level_ + 1);
  std::vector<KeyPart>& parts = key_parts_[key_level_];
  // Claims this level's list for as long as the call runs, so that an inline table in the value
  // reads its keys into the next list. The destructor gives it back on every return path,
  // including the failing ones.
  struct Level {
    std::size_t& level;
    explicit Level(std::size_t& l) : level(l) { ++level; }
    ~Level() { --level; }
  } level(key_level_);
  if (!key(parts)) return false;
  if (cur() != '=') return fail_here(EXPECTED_EQUALS);
  ++p_;
  skip_ws();
  // Must come before the loop that creates tables. Under `[a.b]` the depth is 2, so `c.d = 1`
  // makes 4 levels in all.
  if (depth + parts.size() > MAX_DEPTH) return fail(TOO_DEEP, start, p_);
  Table* table = &into;
  // Only tables made by dotted keys may be entered again, which lets `b.c = 1` and `b.d = 2` share
  // b. If b came from a header, an inline table or a plain value, the key is refused as a
  // duplicate at that part.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    Value* v = table->find(parts[i].text);
    if (v == nullptr) {
      Table dotted(TableKind::dotted);
      dotted.set_header_span(parts[i].span);
      v = table->insert(std::move(parts[i].text), Value(std::move(dotted), parts[i].span), parts[i].span);
      table = v->as_table();
    } else if (Table* t = v->as_table(); t != nullptr && t->kind() == TableKind::dotted) {
      table = t;
    } else {
      return fail(DUPLICATE_KEY, parts[i].span.start, parts[i].span.end);
    }
  }
  KeyPart& last = parts.back();
  // Tested before the value is read, so a repeated key is reported even when its value is faulty
  // as well.
  if (table->find(last.text) != nullptr) return fail(DUPLICATE_KEY, last.span.start, last.span.end);
  Value v;
  // The value may hold inline tables, whose calls can grow `key_parts_` and move its lists, after
  // which `parts` must not be used. `last` stays valid, because moving a vector keeps its elements
  // where they are. The size is taken before the call starts.
  if (!value(v, depth + parts.size())) return false;
  table->insert(std::move(last.text), std::move(v), last.span);
  if (statement) {
    if (!end_of_line()) return false;
    if (statements_) {
      statements_->push_back(detail::Statement{detail::StatementKind::key_value, span(start, p_), last.span});
    }
  }
  return true;
}

// ---- values ----

bool Parser::value(Value& out, std::size_t depth) {
  std::size_t start = p_;
  unsigned char c = cur();
  switch (c) {
    case '"': {
      std::string text;
      bool ok = starts_with("\"\"\"") ? multiline_string(text, '"') : basic_string(text);
      if (!ok) return false;
      out = Value(std::move(text), span(start, p_));
      return true;
    }
    case '\'': {
      std::string text;
      bool ok = starts_with("'''") ? multiline_string(text, '\'') : literal_string(text);
      if (!ok) return false;
      out = Value(std::move(text), span(start, p_));
      return true;
    }
    case 't':
      if (!starts_with("true")) return fail_here(EXPECTED_VALUE);
      p_ += 4;
      out = Value(true, span(start, p_));
      return true;
    case 'f':
      if (!starts_with("false")) return fail_here(EXPECTED_VALUE);
      p_ += 5;
      out = Value(false, span(start, p_));
      return true;
    case '[': return array(out, depth);
    case '{': return inline_table(out, depth);
    case 'i':
    case 'n': return special_float(out, start, false);
    case '+':
    case '-':
      // Steps over the sign so that special_float() sees the word itself; `start` still points at
      // the sign, which keeps it in the span.
      if (at(p_ + 1) == 'i' || at(p_ + 1) == 'n') {
        ++p_;
        return special_float(out, start, c == '-');
      }
      return number_or_date(out);
    default:
      if (is_digit(c)) return number_or_date(out);
      return fail_here(EXPECTED_VALUE);
  }
}

bool Parser::escape(std::string& out) {
  // At '\\'.
  std::size_t start = p_;
  unsigned char c = at(p_ + 1);
  // When the backslash is the last byte this goes one past the end. The byte read above is then 0,
  // so the default branch is taken, and it cuts the span back to n_.
  p_ += 2;
  switch (c) {
    case 'b': out.push_back('\b'); return true;
    case 't': out.push_back('\t'); return true;
    case 'n': out.push_back('\n'); return true;
    case 'f': out.push_back('\f'); return true;
    case 'r': out.push_back('\r'); return true;
    case 'e': out.push_back('\x1b'); return true;
    case '"': out.push_back('"'); return true;
    case '\\': out.push_back('\\'); return true;
    case 'x':
    case 'u':
    case 'U': {
      // The digits name a code point, not raw bytes: `\xe9` is passed on as U+00E9 to be appended
      // as UTF-8. Eight digits fill the 32 bits of `cp` exactly, so the shift below loses nothing.
      std::size_t len = c == 'x' ? 2 : c == 'u' ? 4 : 8;
      std::uint32_t cp = 0;
      for (std::size_t i = 0; i < len; ++i) {
        unsigned char h = at(p_ + i);
        if (!is_hex(h)) return fail(INVALID_ESCAPE, start, p_ + i);
        cp = (cp << 4) | static_cast<std::uint32_t>(hex_value(h));
      }
      p_ += len;
      // Surrogates and numbers above 0x10ffff are not scalar values and have no valid UTF-8 form,
      // so they must not reach append().
      if (cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return fail(INVALID_CODE_POINT, start, p_);
      korvex_base::utf8::append(out, cp);
      return true;
    }
    default: return fail(INVALID_ESCAPE, start, std::min(p_, n_));
  }
}

// Copies ordinary bytes in runs and stops only at a quote, a backslash or a forbidden control
// character. Line breaks belong to the last group and are picked out afterwards for a clearer
// message.
bool Parser::basic_string(std::string& out) {
  std::size_t start = p_;
  ++p_;
  for (;;) {
    std::size_t run = p_;
    while (p_ < n_) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      if (c == '"' || c == '\\' || is_forbidden_control(c)) break;
      ++p_;
    }
    out.append(s_.substr(run, p_ - run));
    if (p_ >= n_) return fail(UNTERMINATED_STRING, start, p_);
    unsigned char c = static_cast<unsigned char>(s_[p_]);
    if (c == '"') {
      ++p_;
      return true;
    }
    if (c == '\\') {
      if (!escape(out)) return false;
      continue;
    }
    if (c == '\n' || c == '\r') return fail_here(NEWLINE_IN_STRING);
    return fail_here(CONTROL_CHARACTER);
  }
}

// A multi-line string, basic (`quote` '"', with escapes) or literal ('\'').
bool Parser::multiline_string(std::string& out, char quote) {
  const bool basic = quote == '"';
  std::size_t start = p_;
  p_ += 3;
  // One line break directly after the opening quotes is not part of the string; a second one is.
  if (cur() == '\n') {
    ++p_;
  } else if (cur() == '\r' && at(p_ + 1) == '\n') {
    p_ += 2;
  }
  for (;;) {
    std::size_t run = p_;
    while (p_ < n_) {
      unsigned char c = static_cast<unsigned char>(s_[p_]);
      // A line feed stays in the run, but a carriage return ends it, so that each CRLF can be
      // checked and rewritten below.
      if (c == quote || (basic && c == '\\') || c == '\r' || (is_forbidden_control(c) && c != '\n')) break;
      ++p_;
    }
    out.append(s_.substr(run, p_ - run));
    if (p_ >= n_) return fail(UNTERMINATED_STRING, start, p_);
    unsigned char c = static_cast<unsigned char>(s_[p_]);
    if (c == quote) {
      std::size_t q = 0;
      while (at(p_ + q) == quote) ++q;
      // One or two quotes in a row are content.
      if (q < 3) {
        out.append(q, quote);
        p_ += q;
        continue;
      }
      // The last three quotes of the run close the string and up to two before them are content. A
      // run of five gives two quotes and the end; a run of six cannot be split this way and is
      // refused.
      if (q > 5) return fail(TOO_MANY_QUOTES, p_, p_ + q);
      out.append(q - 3, quote);
      p_ += q;
      return true;
    }
    if (basic && c == '\\') {
      // A backslash that ends a line trims the line break and the white space after it.
      std::size_t k = p_ + 1;
      while (k < n_ && (s_[k] == ' ' || s_[k] == '\t')) ++k;
      // Without a line break after the white space this is an ordinary escape, so a backslash
      // followed by a space and a letter goes to escape() and fails there.
      if (at(k) == '\n' || (at(k) == '\r' && at(k + 1) == '\n')) {
        p_ = k;
        // Runs on over blank lines too, up to the first byte that is not white space.
        for (;;) {
          unsigned char w = cur();
          if (w == ' ' || w == '\t' || w == '\n') {
            ++p_;
          } else if (w == '\r' && at(p_ + 1) == '\n') {
            p_ += 2;
          } else {
            break;
          }
        }
        continue;
      }
      if (!escape(out)) return false;
      continue;
    }
    if (c == '\r') {
      if (at(p_ + 1) != '\n') return fail_here(BARE_CARRIAGE_RETURN);
      // CRLF is stored as a single line feed, so the value does not depend on the line endings of
      // the source.
      out.push_back('\n');
      p_ += 2;
      continue;
    }
    return fail_here(CONTROL_CHARACTER);
  }
}

// No escapes exist here, so the content is one unbroken run and is copied once, at the closing
// quote.
bool Parser::literal_string(std::string& out) {
  std::size_t start = p_;
  ++p_;
  std::size_t run = p_;
  while (p_ < n_) {
    unsigned char c = static_cast<unsigned char>(s_[p_]);
    if (c == '\'') {
      out.append(s_.substr(run, p_ - run));
      ++p_;
      return true;
    }
    if (c == '\n' || c == '\r') return fail_here(NEWLINE_IN_STRING);
    if (is_forbidden_control(c)) return fail_here(CONTROL_CHARACTER);
    ++p_;
  }
  return fail(UNTERMINATED_STRING, start, p_);
}

bool Parser::array(Value& out, std::size_t depth) {
  std::size_t start = p_;
  // Also limits the recursion: value(), array() and inline_table() call each other, and the
  // growing depth keeps hostile nesting from using up the stack.
  if (depth + 1 > MAX_DEPTH) return fail_here(TOO_DEEP);
  ++p_;
  Array a;
  for (;;) {
    if (!skip_ws_comments_newlines()) return false;
    // Reached for an empty array and after a trailing comma. A comma with no item before it, as in
    // `[,]`, goes on to value() and is refused.
    if (cur() == ']') {
      ++p_;
      break;
    }
    Value item;
    if (!value(item, depth + 1)) return false;
    a.push_back(std::move(item));
    if (!skip_ws_comments_newlines()) return false;
    if (cur() == ',') {
      ++p_;
      continue;
    }
    if (cur() == ']') {
      ++p_;
      break;
    }
    return fail_here(EXPECTED_ARRAY_SEPARATOR);
  }
  out = Value(std::move(a), span(start, p_));
  return true;
}

bool Parser::inline_table(Value& out, std::size_t depth) {
  std::size_t start = p_;
  if (depth + 1 > MAX_DEPTH) return fail_here(TOO_DEEP);
  ++p_;
  Table t(TableKind::inline_table);
  // Takes line breaks, comments and a trailing comma between entries, just as array() does.
  for (;;) {
    if (!skip_ws_comments_newlines()) return false;
    if (cur() == '}') {
      ++p_;
      break;
    }
    if (!key_value(t, depth + 1, false)) return false;
    if (!skip_ws_comments_newlines()) return false;
    if (cur() == ',') {
      ++p_;
      continue;
    }
    if (cur() == '}') {
      ++p_;
      break;
    }
    return fail_here(EXPECTED_INLINE_SEPARATOR);
  }
  t.set_header_span(span(start, p_));
  // The kind set above closes the table: header() will not enter or redefine it, and key_value()
  // will not add dotted keys to it.
  out = Value(std::move(t), span(start, p_));
  return true;
}

bool Parser::special_float(Value& out, std::size_t start, bool negative) {
  double v;
  if (starts_with("inf")) {
    v = std::numeric_limits<double>::infinity();
  } else if (starts_with("nan")) {
    v = std::numeric_limits<double>::quiet_NaN();
  } else {
    return fail(EXPECTED_VALUE, start, p_ + 1);
  }
  p_ += 3;
  // The second field is false because this infinity was written as such; decimal_number() sets it
  // when a decimal reads as infinite.
  out = Value(Float{negative ? -v : v, false, false}, span(start, p_));
  return true;
}

bool Parser::number_or_date(Value& out) {
  std::size_t start = p_;
  // A date starts with four digits and a dash, a time with two digits and a colon.
  if (is_digit(at(p_)) && is_digit(at(p_ + 1))) {
    if (is_digit(at(p_ + 2)) && is_digit(at(p_ + 3)) && at(p_ + 4) == '-') return date_time(out, start);
    if (at(p_ + 2) == ':') return date_time(out, start);
  }
  // A sign also bypasses the prefixes: `+0x1f` is read by decimal_number() as 0, and the x left
  // over is refused by the caller.
  if (at(p_) == '0') {
    unsigned char b = at(p_ + 1);
    if (b == 'x') return prefixed_integer(out, start, 16);
    if (b == 'o') return prefixed_integer(out, start, 8);
    if (b == 'b') return prefixed_integer(out, start, 2);
  }
  return decimal_number(out, start);
}

bool Parser::prefixed_integer(Value& out, std::size_t start, int base) {
  p_ += 2;
  Integer v;
  bool any = false;
  bool last_underscore = false;
  for (;;) {
    unsigned char c = cur();
    int d;
    if (c == '_') {
      // An underscore needs a digit on each side, so `0x_1` and `0x1__2` stop here and `0x1_` is
      // caught after the loop.
      if (!any || last_underscore) return fail(INVALID_NUMBER, start, p_ + 1);
      last_underscore = true;
      ++p_;
      continue;
    }
    if (base == 16 && is_hex(c)) {
      d = hex_value(c);
    } else if (base == 8 && c >= '0' && c <= '7') {
      d = c - '0';
    } else if (base == 2 && (c == '0' || c == '1')) {
      d = c - '0';
    } else {
      break;
    }
    if (!v.overflowed) {
      // Tests before multiplying, since an unsigned 128-bit product would wrap silently. In base
      // 16, 32 digits f still fit and one more sets the flag. Reading goes on after that, so the
      // span and the syntax check cover the whole number.
      if (v.magnitude > (~u128{0} - static_cast<u128>(d)) / static_cast<u128>(base)) {
        v.overflowed = true;
      } else {
        v.magnitude = v.magnitude * static_cast<u128>(base) + static_cast<u128>(d);
      }
    }
    any = true;
    last_underscore = false;
    ++p_;
  }
  if (!any || last_underscore) return fail(INVALID_NUMBER, start, p_);
  out = Value(v, span(start, p_));
  return true;
}

// A run of decimal digits with single underscores between them, appended to
// the number buffer without the underscores. Gives the number of digits.
static bool scan_digits(std::string_view s, std::size_t& p, std::string& buffer, std::size_t& count) {
  count = 0;
  bool last_underscore = false;
  while (p < s.size()) {
    char c = s[p];
    if (c >= '0' && c <= '9') {
      buffer.push_back(c);
      ++count;
      last_underscore = false;
    } else if (c == '_') {
      if (count == 0 || last_underscore) return false;
      last_underscore = true;
    } else {
      break;
    }
    ++p;
  }
  // An empty run fails as well, which is how `1.` and `1e` are refused. `p` has moved in either
  // case, and the callers use it to place the error.
  return count > 0 && !last_underscore;
}

bool Parser::decimal_number(Value& out, std::size_t start) {
  std::string& buf = number_buffer_;
  buf.clear();
  bool negative = false;
  if (cur() == '+' || cur() == '-') {
    negative = cur() == '-';
    buf.push_back(static_cast<char>(cur()));
    ++p_;
  }
  std::size_t int_start = p_;
  std::size_t count;
  if (!scan_digits(s_, p_, buf, count)) return fail(INVALID_NUMBER, start, p_ + 1);
  // No leading zeros: "0" stands alone.
  if (s_[int_start] == '0' && count > 1) return fail(INVALID_NUMBER, start, p_);
  bool is_float = false;
  if (cur() == '.') {
    is_float = true;
    buf.push_back('.');
    ++p_;
    if (!scan_digits(s_, p_, buf, count)) return fail(INVALID_NUMBER, start, p_ + 1);
  }
  if (cur() == 'e' || cur() == 'E') {
    is_float = true;
    buf.push_back('e');
    ++p_;
    if (cur() == '+' || cur() == '-') {
      buf.push_back(static_cast<char>(cur()));
      ++p_;
    }
    if (!scan_digits(s_, p_, buf, count)) return fail(INVALID_NUMBER, start, p_ + 1);
  }
  if (is_float) {
    // A leading plus is not passed on to the number reader; a minus is.
    const char* first = buf.data() + (buf[0] == '+' ? 1 : 0);
    const auto d = text::read_decimal(std::string_view(first, std::size_t(buf.data() + buf.size() - first)));
    if (!d) return fail(INVALID_NUMBER, start, p_);
    out = Value(Float{*d, std::isinf(*d), false}, span(start, p_));
    return true;
  }
  Integer v;
  v.negative = negative;
  // Repeats the overflow test of prefixed_integer() for base 10. It may stop early, since the
  // digits are already checked and the cursor is already past them.
  for (std::size_t i = (buf[0] == '+' || buf[0] == '-') ? 1 : 0; i < buf.size(); ++i) {
    u128 d = static_cast<u128>(buf[i] - '0');
    if (v.magnitude > (~u128{0} - d) / 10) {
      v.overflowed = true;
      break;
    }
    v.magnitude = v.magnitude * 10 + d;
  }
  // The integer `-0` becomes plain zero. Floats returned above and pass their sign to
  // read_decimal().
  if (v.magnitude == 0 && !v.overflowed) v.negative = false;
  // A negative number fits no unsigned type: below the smallest i128 it overflows.
  if (v.negative && v.magnitude > (~u128{0} >> 1) + 1) v.overflowed = true;
  out = Value(v, span(start, p_));
  return true;
}

// Reads exactly `count` digits and moves the cursor only if all are there. On failure `out` holds
// a partial number.
bool Parser::digits(std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = 0; i < count; ++i) {
    unsigned char c = at(p_ + i);
    if (!is_digit(c)) return false;
    out = out * 10 + (c - '0');
  }
  p_ += count;
  return true;
}

// Returns false without recording an error, unlike most of the readers; date_time() records it, as
// it knows where the whole value starts. Seconds may be left out and are then 0.
bool Parser::time_part(DateTime& dt) {
  int hour, minute, second = 0;
  if (!digits(2, hour) || cur() != ':') return false;
  ++p_;
  if (!digits(2, minute)) return false;
  if (cur() == ':') {
    ++p_;
    if (!digits(2, second)) return false;
    if (cur() == '.') {
      ++p_;
      std::size_t count = 0;
      std::uint32_t nanos = 0;
      while (is_digit(cur())) {
        // Digits after the ninth are consumed but dropped, not rounded. Nine digits reach at most
        // 999999999, which fits 32 bits.
        if (count < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(cur() - '0');
        ++count;
        ++p_;
      }
      if (count == 0) return false;
      std::size_t kept = count < 9 ? count : 9;
      // Scales a short fraction up to nanoseconds: `.25` gives 25, then seven more factors of ten
      // make 250000000, with fraction_digits 2.
      for (std::size_t i = kept; i < 9; ++i) nanos *= 10;
      dt.nanosecond = nanos;
      dt.fraction_digits = static_cast<std::uint8_t>(kept);
    }
  }
  // A second of 60 is let through for leap seconds.
  if (hour > 23 || minute > 59 || second > 60) return false;
  dt.hour = static_cast<std::uint8_t>(hour);
  dt.minute = static_cast<std::uint8_t>(minute);
  dt.second = static_cast<std::uint8_t>(second);
  return true;
}

bool Parser::date_time(Value& out, std::size_t start) {
  DateTime dt;
  Type type;
  // number_or_date() has already matched one of the two shapes, so a colon in third place is
  // enough to tell a time from a date.
  if (at(p_ + 2) == ':') {
    if (!time_part(dt)) return fail(INVALID_DATE_TIME, start, p_ + 1);
    type = Type::local_time;
  } else {
    int year, month, day;
    if (!digits(4, year) || cur() != '-') return fail(INVALID_DATE_TIME, start, p_ + 1);
    ++p_;
    if (!digits(2, month) || cur() != '-') return fail(INVALID_DATE_TIME, start, p_ + 1);
    ++p_;
    if (!digits(2, day)) return fail(INVALID_DATE_TIME, start, p_ + 1);
    // The month tests come first so that days_in_month() is never called with a month outside its
    // table.
    if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) {
      return fail(INVALID_DATE_TIME, start, p_);
    }
    dt.year = static_cast<std::int16_t>(year);
    dt.month = static_cast<std::uint8_t>(month);
    dt.day = static_cast<std::uint8_t>(day);
    type = Type::local_date;
    unsigned char sep = cur();
    // A space joins date and time only when two digits and a colon follow, so `1979-05-27 # note`
    // stays a plain date. After a T there is no such choice, and a missing time is an error.
    bool has_time =
        sep == 'T' || sep == 't' || (sep == ' ' && is_digit(at(p_ + 1)) && is_digit(at(p_ + 2)) && at(p_ + 3) == ':');
    if (has_time) {
      ++p_;
      if (!time_part(dt)) return fail(INVALID_DATE_TIME, start, p_ + 1);
      type = Type::local_date_time;
      unsigned char o = cur();
      if (o == 'Z' || o == 'z') {
        ++p_;
        // Keeps a written Z apart from a written `+00:00`.
        dt.offset_z = true;
        type = Type::offset_date_time;
      } else if (o == '+' || o == '-') {
        ++p_;
        int oh, om;
        if (!digits(2, oh) || cur() != ':') return fail(INVALID_DATE_TIME, start, p_ + 1);
        ++p_;
        if (!digits(2, om) || oh > 23 || om > 59) return fail(INVALID_DATE_TIME, start, p_ + 1);
        int minutes = oh * 60 + om;
        // The sign covers hours and minutes together: `-05:30` is -(5 * 60 + 30) = -330.
        dt.offset_minutes = static_cast<std::int16_t>(o == '-' ? -minutes : minutes);
        type = Type::offset_date_time;
      }
    }
  }
  out = Value(dt, type, span(start, p_));
  return true;
}

}  // namespace

namespace detail {

korvex::Result<Tree, ParseError> parse_with_statements(std::string source, std::vector<Statement>* statements) {
  Tree tree(std::move(source), Table(TableKind::root));
  // Must read the tree's own copy of the text, because `source` was moved from in the line above.
  Parser parser(tree.source(), tree.root(), statements);
  // On failure the partly built tree is dropped, but `statements` keeps the entries recorded
  // before the fault.
  if (!parser.run()) return korvex::Err<ParseError>{parser.error()};
  return tree;
}

}  // namespace detail

korvex::Result<Tree, ParseError> parse(std::string source) {
  return detail::parse_with_statements(std::move(source), nullptr);
}

}  // namespace korvex_records::toml
