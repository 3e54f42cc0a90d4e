// The strict JSON reader. A recursive descent over the bytes, bounded by
// MAX_DEPTH, that keeps the byte range of every value and member name; one
// grammar that builds either the tree of json::Value or the flat form.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "korvex/base/utf16.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/records/json/flat.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/text/number.hpp"

namespace korvex_records::json {
namespace msg {
// Reads a JSON text in a single pass and stops at the first failure, which is reported with its
// line and column. Parser walks the bytes and tells a builder what it meets: TreeBuilder fills
// nested nodes through pointers, while FlatBuilder appends values to one vector in document order
// and names them by index. A parsing function that fails records the failure and returns false,
// and its callers hand that up to run, which makes the ParseError. Functions at the end convert a
// flat value into a tree, and look up, make and compare tree values.
constexpr std::string_view eof_value = "EOF while parsing a value";
constexpr std::string_view eof_string = "EOF while parsing a string";
constexpr std::string_view eof_list = "EOF while parsing a list";
constexpr std::string_view eof_object = "EOF while parsing an object";
constexpr std::string_view expected_value = "expected value";
constexpr std::string_view expected_ident = "expected ident";
constexpr std::string_view expected_colon = "expected `:`";
constexpr std::string_view expected_list_comma = "expected `,` or `]`";
constexpr std::string_view expected_object_comma = "expected `,` or `}`";
constexpr std::string_view key_must_be_string = "key must be a string";
constexpr std::string_view trailing_comma = "trailing comma";
constexpr std::string_view trailing_characters = "trailing characters";
constexpr std::string_view recursion_limit = "recursion limit exceeded";
constexpr std::string_view invalid_number = "invalid number";
constexpr std::string_view number_out_of_range = "number out of range";
constexpr std::string_view invalid_escape = "invalid escape";
constexpr std::string_view invalid_code_point = "invalid unicode code point";
constexpr std::string_view control_character = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
constexpr std::string_view end_of_hex_escape = "unexpected end of hex escape";
}  // namespace msg

namespace {

// Line and column are not kept here: they cost a scan of the text, so fail() works them out once,
// when there is an error to report. `point` is a count of bytes from the start of the text.
struct Failure {
  std::string_view message;
  std::size_t point;
};

// The grammar, once, for every form a document is read into. A builder B
// gives each value a `Slot` and is told what the value is as it is read:
//   null(slot), boolean(slot, b), integer(slot, negative, magnitude), floating(slot, v)
//   string(slot) -> a text sink        array(slot), object(slot)
//   item(slot) -> the slot of a new element
//   member(slot) -> a new member; key(member) -> a text sink; key_span(member, span);
//   value(slot, member) -> the member's slot, its name read
//   span(slot, span) once the value is read
// A text sink takes the string's bytes as they come: source(begin, end) for
// bytes of the text kept as they stand, decoded(c) and code_point(cp) for
// escapes, and end() at the closing quote.
template <class B>
class Parser {
 public:
  using Slot = typename B::Slot;

  Parser(std::string_view text, B& builder) : s_(text), b_(builder) {}

  // Reads the one value into `root`, then the white space after it.
  std::optional<ParseError> run(Slot root) {
    skip_white_space();
    if (!parse_value(root, 0)) return fail();
    skip_white_space();
    if (i_ < s_.size()) {
      // The one added counts the offending byte itself, as at_peek does: in `1 x` the cursor stops
      // at offset 2, so the error is in column 3.
      failure_ = {msg::trailing_characters, i_ + 1};
      return fail();
    }
    return std::nullopt;
  }

 private:
  ParseError fail() const {
    ParseError e;
    e.message = std::string(failure_.message);
    e.point = failure_.point;
    line_and_column(s_, e.point, e.line, e.column);
    return e;
  }
  // An error at the byte that was looked at (or at the end of the text).
  bool at_peek(std::string_view message) {
    // At the end of the text there is no byte to count, so the point stays at the text's length.
    failure_ = {message, i_ < s_.size() ? i_ + 1 : s_.size()};
    return false;
  }
  // An error after the bytes consumed so far.
  bool at_consumed(std::string_view message) {
    // Points at the last byte taken, which suits a text that ended too early or a token that is
    // wrong as a whole.
    failure_ = {message, i_};
    return false;
  }

  void skip_white_space() {
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++i_;
    }
  }

  // Expects white space to be skipped already. `depth` is the number of arrays and objects open
  // around this value, 0 for the root.
  bool parse_value(Slot out, std::size_t depth) {
    if (i_ >= s_.size()) return at_consumed(msg::eof_value);
    const std::size_t begin = i_;
    bool ok = false;
    switch (s_[i_]) {
      case 'n':
        ok = parse_ident("null");
        // The builder is told even when the word didn't match; that does no harm, as a failed
        // parse gives back the error and drops what was built.
        b_.null(out);
        break;
      case 't':
        ok = parse_ident("true");
        b_.boolean(out, true);
        break;
      case 'f':
        ok = parse_ident("false");
        b_.boolean(out, false);
        break;
      case '"': {
        auto sink = b_.string(out);
        ok = parse_string(sink);
        break;
      }
      case '[':
        // Checked before the builder hears of the array and before recursing, so exactly MAX_DEPTH
        // containers may be open at once, and the error points at the bracket that goes one too
        // deep.
        if (depth + 1 > MAX_DEPTH) return at_peek(msg::recursion_limit);
        b_.array(out);
        ok = parse_array(out, depth + 1);
        break;
      case '{':
        if (depth + 1 > MAX_DEPTH) return at_peek(msg::recursion_limit);
        b_.object(out);
        ok = parse_object(out, depth + 1);
        break;
      default:
        // Only a minus sign or a digit starts a number, so `+1` and `.5` are refused as "expected
        // value".
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) {
          ok = parse_number(out);
        } else {
          return at_peek(msg::expected_value);
        }
    }
    // Has to come after the value's children are read: the end offset is known only now, and
    // FlatBuilder derives the size of the whole subtree from how many values exist at this moment.
    b_.span(out, text::Span{begin, i_});
    return ok;
  }

  // Compares byte by byte so that `nul` at the end of the text is an early end, while `nulx` is an
  // error at the `x`. What follows a full match is left to the caller: `nullx` fails as trailing
  // characters.
  bool parse_ident(std::string_view word) {
    for (char c : word) {
      if (i_ >= s_.size()) return at_consumed(msg::eof_value);
      if (s_[i_] != c) return at_peek(msg::expected_ident);
      ++i_;
    }
    return true;
  }

  bool digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

  // Integers are gathered exactly in 64 bits. A fraction, an exponent or a magnitude that doesn't
  // fit turns the literal into a double, which is then read from the text again rather than from
  // the digits gathered.
  bool parse_number(Slot out) {
    const std::size_t begin = i_;
    bool negative = false;
    if (s_[i_] == '-') {
      negative = true;
      ++i_;
    }
    if (i_ >= s_.size()) return at_consumed(msg::eof_value);
    if (!digit_at(i_)) return at_peek(msg::invalid_number);
    bool overflow = false;
    std::uint64_t magnitude = 0;
    if (s_[i_] == '0') {
      ++i_;
      // A leading zero must stand alone: `0`, `0.5` and `0e1` pass, `01` is refused at the `1`.
      if (digit_at(i_)) return at_peek(msg::invalid_number);
    } else {
      while (digit_at(i_)) {
        const unsigned d = static_cast<unsigned>(s_[i_] - '0');
        // Tests before multiplying, so the sum can't wrap. With 1844674407370955161 gathered, a
        // next digit 5 gives exactly UINT64_MAX; for 6 the limit drops to 1844674407370955160 and
        // the overflow is noted. From then on `magnitude` has no meaning, but scanning goes on to
        // find the literal's end.
        if (magnitude > (UINT64_MAX - d) / 10)
          overflow = true;
        else
          magnitude = magnitude * 10 + d;
        ++i_;
      }
    }
    bool is_float = overflow;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (i_ >= s_.size()) return at_consumed(msg::eof_value);
      if (!digit_at(i_)) return at_peek(msg::invalid_number);
      while (digit_at(i_)) ++i_;
      is_float = true;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (i_ >= s_.size()) return at_consumed(msg::eof_value);
      if (!digit_at(i_)) return at_peek(msg::invalid_number);
      while (digit_at(i_)) ++i_;
      is_float = true;
    }
    // Negative integers stop at the signed 64-bit minimum: -9223372036854775808 stays an integer,
    // -9223372036854775809 becomes a double.
    if (!is_float && negative && magnitude > (std::uint64_t{1} << 63)) is_float = true;
    if (!is_float) {
      // `-0` is given as a plain 0, so that it compares equal to `0`; the sign of `-0.0` goes
      // through the floating path instead.
      b_.integer(out, negative && magnitude != 0, magnitude);
      return true;
    }
    const auto read = text::read_decimal(s_.substr(begin, i_ - begin));
    if (!read) return at_consumed(msg::invalid_number);
    const double value = *read;
    // A literal too large for a double, such as `1e400`, is refused rather than kept as an
    // infinity, which JSON can't write.
    if (std::isinf(value)) return at_consumed(msg::number_out_of_range);
    b_.floating(out, value);
    return true;
  }

  // Reads exactly four hex digits of either case into a value of at most 0xFFFF: `00e9` runs
  // through 0, 0, 14 and 233. On a bad digit the cursor stays on it for the error.
  bool parse_hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (i_ >= s_.size()) return at_consumed(msg::eof_string);
      const char c = s_[i_];
      std::uint32_t d;
      if (c >= '0' && c <= '9')
        d = static_cast<std::uint32_t>(c - '0');
      else if (c >= 'a' && c <= 'f')
        d = static_cast<std::uint32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        d = static_cast<std::uint32_t>(c - 'A' + 10);
      else
        return at_peek(msg::invalid_escape);
      out = out * 16 + d;
      ++i_;
    }
    return true;
  }

  // Reads both string values and member names. The cursor must be on the opening quote, and ends
  // just past the closing one. What the sink received before a failure is partial.
  template <class Sink>
  bool parse_string(Sink& out) {
    ++i_;  // the opening quote
    while (true) {
      // Take the run of plain bytes at once.
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        // The cast to unsigned matters: with a signed char, bytes from 0x80 up would be negative
        // and count as control characters.
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.source(run, i_);
      if (i_ >= s_.size()) return at_consumed(msg::eof_string);
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        out.end();
        ++i_;
        return true;
      }
      if (c < 0x20) return at_peek(msg::control_character);
      if (c >= 0x80) {
        std::size_t next = i_;
        const char32_t cp = korvex_base::utf8::next_code_point(s_, next);
        // The decoder answers U+FFFD for malformed bytes, but that character may also be written
        // in the text itself; comparing the three source bytes tells the two apart.
        if (cp == 0xFFFD && s_.substr(i_, 3) != korvex_base::utf8::REPLACEMENT_CHARACTER) {
          return at_peek(msg::invalid_code_point);
        }
        // Passed on as source bytes, adjoining the run before, so a string with non-ASCII text but
        // no escapes can still be kept uncopied by the flat form.
        out.source(i_, next);
        i_ = next;
        continue;
      }
      // An escape.
      ++i_;
      if (i_ >= s_.size()) return at_consumed(msg::eof_string);
      const char e = s_[i_++];
      switch (e) {
        case '"': out.decoded('"'); break;
        case '\\': out.decoded('\\'); break;
        case '/': out.decoded('/'); break;
        case 'b': out.decoded('\b'); break;
        case 'f': out.decoded('\f'); break;
        case 'n': out.decoded('\n'); break;
        case 'r': out.decoded('\r'); break;
        case 't': out.decoded('\t'); break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!parse_hex4(unit)) return false;
          // A low surrogate can't come first; it is accepted only as the second half of a pair,
          // below.
          if (korvex_base::utf16::is_low_surrogate(unit)) return at_consumed(msg::lone_surrogate);
          if (korvex_base::utf16::is_high_surrogate(unit)) {
            // The length test comes first so that neither of the two bytes is read past the end. A
            // high surrogate must be followed directly by another `u` escape.
            if (i_ + 1 >= s_.size() + 0 || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= s_.size()) return at_consumed(msg::eof_string);
              return at_peek(msg::end_of_hex_escape);
            }
            i_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (!korvex_base::utf16::is_low_surrogate(low)) return at_consumed(msg::lone_surrogate);
            // The halves d83d and de00 become the single code point 0x1F600, which the sink then
            // encodes as UTF-8 once; encoding each half by itself would not give valid UTF-8.
            unit = korvex_base::utf16::combine(unit, low);
          }
          out.code_point(unit);
          break;
        }
        // The letter was consumed when it was read, so the cursor steps back to make the error
        // point at it.
        default: --i_; return at_peek(msg::invalid_escape);
      }
    }
  }

  // `depth` counts this array already, so it is passed on unchanged to the elements.
  bool parse_array(Slot out, std::size_t depth) {
    ++i_;  // '['
    skip_white_space();
    if (i_ >= s_.size()) return at_consumed(msg::eof_list);
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      // The element's slot is made before its value is read, which puts a parent ahead of its
      // children in the flat list.
      if (!parse_value(b_.item(out), depth)) return false;
      skip_white_space();
      if (i_ >= s_.size()) return at_consumed(msg::eof_list);
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return at_peek(msg::expected_list_comma);
      ++i_;
      skip_white_space();
      // Caught here so the message names the comma's fault; otherwise the bracket would fail as
      // "expected value". A text that ends after the comma is left to parse_value, which reports
      // the early end.
      if (i_ < s_.size() && s_[i_] == ']') return at_peek(msg::trailing_comma);
    }
  }

  // Repeated names are not refused: each member is handed to the builder in the order written.
  bool parse_object(Slot out, std::size_t depth) {
    ++i_;  // '{'
    skip_white_space();
    if (i_ >= s_.size()) return at_consumed(msg::eof_object);
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    while (true) {
      // The first pass has checked this already; the test is for later passes, where the text may
      // end after a comma.
      if (i_ >= s_.size()) return at_consumed(msg::eof_object);
      if (s_[i_] != '"') return at_peek(msg::key_must_be_string);
      auto member = b_.member(out);
      const std::size_t key_begin = i_;
      {
        auto sink = b_.key(member);
        if (!parse_string(sink)) return false;
      }
      // Must come before b_.value(), since TreeBuilder moves the member into its object there and
      // this variable is spent afterwards.
      b_.key_span(member, text::Span{key_begin, i_});
      skip_white_space();
      if (i_ >= s_.size()) return at_consumed(msg::eof_object);
      if (s_[i_] != ':') return at_peek(msg::expected_colon);
      ++i_;
      skip_white_space();
      if (!parse_value(b_.value(out, member), depth)) return false;
      skip_white_space();
      if (i_ >= s_.size()) return at_consumed(msg::eof_object);
      if (s_[i_] == '}') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return at_peek(msg::expected_object_comma);
      ++i_;
      skip_white_space();
      if (i_ < s_.size() && s_[i_] == '}') return at_peek(msg::trailing_comma);
    }
  }

  std::string_view s_;
  B& b_;
  std::size_t i_ = 0;
  Failure failure_{msg::eof_value, 0};
};

// Builds the tree of json::Value.
class TreeBuilder {
 public:
  using Slot = Value*;

  // Appends a string's bytes to its std::string.
  struct Text {
    std::string_view text;
    std::string& out;
    void source(std::size_t begin, std::size_t end) { out.append(text.substr(begin, end - begin)); }
    void decoded(char c) { out.push_back(c); }
    void code_point(std::uint32_t cp) { korvex_base::utf8::append(out, cp); }
    void end() {}
  };

  explicit TreeBuilder(std::string_view text) : s_(text) {}

  void null(Slot v) { v->kind = Kind::null; }
  void boolean(Slot v, bool b) {
    v->kind = Kind::boolean;
    v->boolean = b;
  }
  void integer(Slot v, bool negative, std::uint64_t magnitude) {
    v->kind = Kind::integer;
    v->negative = negative;
    v->magnitude = magnitude;
  }
  void floating(Slot v, double number) {
    v->kind = Kind::floating;
    v->number = number;
  }
  Text string(Slot v) {
    v->kind = Kind::string;
    return Text{s_, v->text};
  }
  void array(Slot v) { v->kind = Kind::array; }
  void object(Slot v) { v->kind = Kind::object; }
  // The pointer lives as long as the parent's list doesn't grow. That holds, because the next
  // element is added only once this one has been read to its end. The same goes for members in
  // value().
  Slot item(Slot v) { return &v->items.emplace_back(); }
  // A member is made aside and put in its object once its name is read.
  Member member(Slot) {
    Member m;  // default-made, not zeroed whole
    return m;
  }
  Text key(Member& m) { return Text{s_, m.key}; }
  void key_span(Member& m, text::Span span) { m.key_span = span; }
  Slot value(Slot v, Member& m) {
    v->members.push_back(std::move(m));
    return &v->members.back().value;
  }
  void span(Slot v, text::Span span) { v->span = span; }

 private:
  std::string_view s_;
};

// Builds a FlatDocument. Values are kept by index while the list grows;
// decoded texts by their offset in the buffer, made pointers once all is read.
class FlatBuilder {
 public:
  using Slot = std::size_t;

  // Keeps a string where it lies in the source until an escape comes; from
  // then on, the whole text is decoded into the buffer.
  struct Text {
    FlatBuilder& b;
    std::size_t index;
    bool is_key;
    bool started = false;
    std::size_t start = 0;   // the first byte of the text in the source
    std::size_t end_at = 0;  // one past the last source byte taken so far
    bool in_buffer = false;
    std::size_t buffer_at = 0;

    void source(std::size_t begin, std::size_t end) {
      if (!started) {
        // The parser hands over the text's first run (empty or not) first.
        started = true;
        start = begin;
      }
      if (!in_buffer) {
        // Successive pieces touch each other until the first escape, so moving the end is enough
        // and no bytes are copied.
        end_at = end;
        return;
      }
      b.decoded_.insert(b.decoded_.end(), b.s_.data() + begin, b.s_.data() + end);
    }
    // Moves what was kept in place so far into the buffer. For `ab\ncd` the first call to
    // decoded() copies `ab`, then adds the line feed; `cd` follows through source(), giving 5
    // bytes from buffer_at on.
    void to_buffer() {
      if (in_buffer) return;
      in_buffer = true;
      buffer_at = b.decoded_.size();
      b.decoded_.insert(b.decoded_.end(), b.s_.data() + start, b.s_.data() + end_at);
    }
    void decoded(char c) {
      to_buffer();
      b.decoded_.push_back(c);
    }
    void code_point(std::uint32_t cp) {
      to_buffer();
      std::string bytes;  // at most four: no allocation
      korvex_base::utf8::append(bytes, cp);
      b.decoded_.insert(b.decoded_.end(), bytes.begin(), bytes.end());
    }
    void end() {
      FlatValue& v = b.values_[index];
      const char* data;
      std::size_t size;
      if (in_buffer) {
        // An offset for now: the buffer may still move.
        data = nullptr;
        // Right because one string is read at a time: everything added to the buffer since
        // buffer_at belongs to this text.
        size = b.decoded_.size() - buffer_at;
        b.fixups_.push_back({index, is_key, buffer_at});
      } else {
        // Points into the source text without a copy, so the source has to outlive the flat
        // document.
        data = b.s_.data() + start;
        size = end_at - start;
      }
      (is_key ? v.key : v.text) = data;
      (is_key ? v.key_size : v.text_size) = size;
    }
  };

  FlatBuilder(std::string_view text, std::vector<FlatValue>& values, std::vector<char>& decoded)
      : s_(text), values_(values), decoded_(decoded) {}

  // Must be called once, before any other value is made, because the root's index is taken to be
  // 0.
  Slot root() {
    values_.emplace_back();
    return 0;
  }
  void null(Slot v) { values_[v].kind = Kind::null; }
  void boolean(Slot v, bool b) {
    values_[v].kind = Kind::boolean;
    values_[v].boolean = b;
  }
  void integer(Slot v, bool negative, std::uint64_t magnitude) {
    values_[v].kind = Kind::integer;
    values_[v].negative = negative;
    values_[v].magnitude = magnitude;
  }
  void floating(Slot v, double number) {
    values_[v].kind = Kind::floating;
    values_[v].number = number;
  }
  Text string(Slot v) {
    values_[v].kind = Kind::string;
    return Text{*this, v, false};
  }
  void array(Slot v) { values_[v].kind = Kind::array; }
  void object(Slot v) { values_[v].kind = Kind::object; }
  Slot item(Slot v) {
    // Counts direct children only; a grandchild raises the count of its own parent. The increment
    // comes before emplace_back, which may move the whole list.
    ++values_[v].count;
    values_.emplace_back();
    return values_.size() - 1;
  }
  // A member takes one slot, which carries both its name and its value; that is why value() hands
  // the same index back.
  Slot member(Slot v) { return item(v); }
  Text key(Slot m) { return Text{*this, m, true}; }
  void key_span(Slot m, text::Span span) { values_[m].key_span = span; }
  Slot value(Slot, Slot m) { return m; }
  void span(Slot v, text::Span span) {
    values_[v].span = span;
    // Counts the value itself and everything below it, so adding it to the index skips the
    // subtree. In `[1,[2]]` the inner array is at index 2 of 4 values and gets size 2; the root
    // gets 4.
    values_[v].size = values_.size() - v;
  }

  // Makes the decoded texts' offsets pointers, once the buffer is complete.
  void settle() {
    // Runs after the last byte has been decoded: if the buffer grew later it could move and leave
    // these pointers dangling.
    for (const Fixup& f : fixups_) {
      FlatValue& v = values_[f.index];
      (f.is_key ? v.key : v.text) = decoded_.data() + f.offset;
    }
  }

 private:
  struct Fixup {
    std::size_t index;
    bool is_key;
    std::size_t offset;
  };
  std::string_view s_;
  std::vector<FlatValue>& values_;
  std::vector<char>& decoded_;
  std::vector<Fixup> fixups_;
};

}  // namespace

void line_and_column(std::string_view text, std::size_t point, std::size_t& line, std::size_t& column) {
  if (point > text.size()) point = text.size();
  line = 1;
  std::size_t line_start = 0;
  for (std::size_t k = 0; k < point; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  column = point - line_start;
}

std::string format_position(std::string_view message, std::size_t line, std::size_t column) {
  std::string out(message);
  out += " at line " + std::to_string(line) + " column " + std::to_string(column);
  return out;
}

std::string ParseError::text() const { return format_position(message, line, column); }

// The tree owns copies of its names and strings, so the text may go away afterwards.
korvex::Result<Value, ParseError> parse(std::string_view text) {
  Value root;
  TreeBuilder builder(text);
  if (auto e = Parser<TreeBuilder>(text, builder).run(&root)) return korvex::Err<ParseError>{std::move(*e)};
  return root;
}

// Strings without escapes stay pointers into `text`, so the caller must keep it alive and
// unchanged as long as the document is used.
korvex::Result<FlatDocument, ParseError> parse_flat(std::string_view text) {
  FlatDocument document;
  FlatBuilder builder(text, document.values_, document.decoded_);
  // A value takes some bytes of text at the least: room for the values of a
  // usual document up front, no more than a few megabytes however long the
  // text, so that a text refused early costs little.
  document.values_.reserve(std::min<std::size_t>(text.size() / 16 + 1, std::size_t{1} << 16));
  const FlatBuilder::Slot root = builder.root();
  if (auto e = Parser<FlatBuilder>(text, builder).run(root)) return korvex::Err<ParseError>{std::move(*e)};
  // Before this call the decoded strings have null pointers, so no value may be handed out
  // earlier.
  builder.settle();
  return document;
}

// Copies names and strings, which frees the result from both the flat document and the source
// text. It recurses once per nesting level, and parse_flat has limited those to MAX_DEPTH.
Value to_value(const FlatValue& flat) {
  Value v;
  v.kind = flat.kind;
  v.span = flat.span;
  switch (flat.kind) {
    case Kind::null: break;
    case Kind::boolean: v.boolean = flat.boolean; break;
    case Kind::integer:
      v.negative = flat.negative;
      v.magnitude = flat.magnitude;
      break;
    case Kind::floating: v.number = flat.number; break;
    case Kind::string: v.text = std::string(flat.string()); break;
    case Kind::array:
      v.items.reserve(flat.count);
      // The number of elements copied ends the loop, so an empty array never looks at first()'s
      // result. after() has to lead past the child's whole subtree to its next sibling; the
      // pointer it gives after the last child is not read.
      for (const FlatValue* item = flat.first(); v.items.size() < flat.count; item = item->after()) {
        v.items.push_back(to_value(*item));
      }
      break;
    case Kind::object:
      v.members.reserve(flat.count);
      for (const FlatValue* item = flat.first(); v.members.size() < flat.count; item = item->after()) {
        v.members.push_back(Member{std::string(item->name()), item->key_span, to_value(*item)});
      }
      break;
  }
  return v;
}

// Searches in order, so the first of several members with the same name wins. Null when there is
// none. The pointer is good until the member list changes.
const Value* Value::find(std::string_view key) const {
  for (const Member& m : members) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

Value Value::make_string(std::string text) {
  Value v;
  v.kind = Kind::string;
  v.text = std::move(text);
  return v;
}
Value Value::make_unsigned(std::uint64_t value) {
  Value v;
  v.kind = Kind::integer;
  v.magnitude = value;
  return v;
}
Value Value::make_integer(std::int64_t value) {
  Value v;
  v.kind = Kind::integer;
  v.negative = value < 0;
  // Negating as unsigned also covers the smallest value, whose positive counterpart doesn't fit an
  // int64_t: it gives the magnitude 9223372036854775808. For -5 the result is 5.
  v.magnitude =
      value < 0 ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  return v;
}
Value Value::make_float(double value) {
  Value v;
  v.kind = Kind::floating;
  v.number = value;
  return v;
}
Value Value::make_bool(bool value) {
  Value v;
  v.kind = Kind::boolean;
  v.boolean = value;
  return v;
}

// Spans don't count, so equal content from different places in a text compares equal. Kinds must
// match exactly: the integer 1 and the float 1.0 differ.
bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::null: return true;
    case Kind::boolean: return a.boolean == b.boolean;
    case Kind::integer: return a.negative == b.negative && a.magnitude == b.magnitude;
    // NaN is made equal to NaN so that a value equals its own copy; 0.0 and -0.0 are equal too.
    case Kind::floating: return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
    case Kind::string: return a.text == b.text;
    case Kind::array: return a.items == b.items;
    case Kind::object:
      if (a.members.size() != b.members.size()) return false;
      // Members are compared position by position, so the same names and values in another order
      // make a different object.
      for (std::size_t k = 0; k < a.members.size(); ++k) {
        if (a.members[k].key != b.members[k].key || !(a.members[k].value == b.members[k].value)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace korvex_records::json
