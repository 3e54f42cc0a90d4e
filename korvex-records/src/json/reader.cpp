// The strict JSON reader. A recursive descent over the bytes, bounded by
// MAX_DEPTH, that keeps the byte range of every value and member name.
#include <cmath>
#include <cstdlib>

#include "korvex/base/utf16.hpp"
#include "korvex/base/utf8.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/text/number.hpp"

namespace korvex_records::json {
namespace msg {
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

struct Failure {
  std::string_view message;
  std::size_t point;
};

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  korvex::Result<Value, ParseError> run() {
    Value root;
    skip_white_space();
    if (!parse_value(root, 0)) return fail();
    skip_white_space();
    if (i_ < s_.size()) {
      failure_ = {msg::trailing_characters, i_ + 1};
      return fail();
    }
    return root;
  }

 private:
  korvex::Err<ParseError> fail() const {
    ParseError e;
    e.message = std::string(failure_.message);
    e.point = failure_.point;
    line_and_column(s_, e.point, e.line, e.column);
    return korvex::Err<ParseError>{std::move(e)};
  }
  // An error at the byte that was looked at (or at the end of the text).
  bool at_peek(std::string_view message) {
    failure_ = {message, i_ < s_.size() ? i_ + 1 : s_.size()};
    return false;
  }
  // An error after the bytes consumed so far.
  bool at_consumed(std::string_view message) {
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

  bool parse_value(Value& out, std::size_t depth) {
    if (i_ >= s_.size()) return at_consumed(msg::eof_value);
    const std::size_t begin = i_;
    bool ok = false;
    switch (s_[i_]) {
      case 'n':
        ok = parse_ident("null");
        out.kind = Kind::null;
        break;
      case 't':
        ok = parse_ident("true");
        out.kind = Kind::boolean;
        out.boolean = true;
        break;
      case 'f':
        ok = parse_ident("false");
        out.kind = Kind::boolean;
        out.boolean = false;
        break;
      case '"':
        out.kind = Kind::string;
        ok = parse_string(out.text);
        break;
      case '[':
        if (depth + 1 > MAX_DEPTH) return at_peek(msg::recursion_limit);
        out.kind = Kind::array;
        ok = parse_array(out, depth + 1);
        break;
      case '{':
        if (depth + 1 > MAX_DEPTH) return at_peek(msg::recursion_limit);
        out.kind = Kind::object;
        ok = parse_object(out, depth + 1);
        break;
      default:
        if (s_[i_] == '-' || (s_[i_] >= '0' && s_[i_] <= '9')) {
          ok = parse_number(out);
        } else {
          return at_peek(msg::expected_value);
        }
    }
    out.span = {begin, i_};
    return ok;
  }

  bool parse_ident(std::string_view word) {
    for (char c : word) {
      if (i_ >= s_.size()) return at_consumed(msg::eof_value);
      if (s_[i_] != c) return at_peek(msg::expected_ident);
      ++i_;
    }
    return true;
  }

  bool digit_at(std::size_t k) const { return k < s_.size() && s_[k] >= '0' && s_[k] <= '9'; }

  bool parse_number(Value& out) {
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
      if (digit_at(i_)) return at_peek(msg::invalid_number);
    } else {
      while (digit_at(i_)) {
        const unsigned d = static_cast<unsigned>(s_[i_] - '0');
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
    if (!is_float && negative && magnitude > (std::uint64_t{1} << 63)) is_float = true;
    if (!is_float) {
      out.kind = Kind::integer;
      out.negative = negative && magnitude != 0;
      out.magnitude = magnitude;
      return true;
    }
    const auto read = text::read_decimal(s_.substr(begin, i_ - begin));
    if (!read) return at_consumed(msg::invalid_number);
    const double value = *read;
    if (std::isinf(value)) return at_consumed(msg::number_out_of_range);
    out.kind = Kind::floating;
    out.number = value;
    return true;
  }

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

  bool parse_string(std::string& out) {
    ++i_;  // the opening quote
    while (true) {
      // Copy the run of plain bytes at once.
      const std::size_t run = i_;
      while (i_ < s_.size()) {
        const unsigned char c = static_cast<unsigned char>(s_[i_]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++i_;
      }
      out.append(s_.substr(run, i_ - run));
      if (i_ >= s_.size()) return at_consumed(msg::eof_string);
      const unsigned char c = static_cast<unsigned char>(s_[i_]);
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c < 0x20) return at_peek(msg::control_character);
      if (c >= 0x80) {
        std::size_t next = i_;
        const char32_t cp = korvex_base::utf8::next_code_point(s_, next);
        if (cp == 0xFFFD && s_.substr(i_, 3) != korvex_base::utf8::REPLACEMENT_CHARACTER) {
          return at_peek(msg::invalid_code_point);
        }
        out.append(s_.substr(i_, next - i_));
        i_ = next;
        continue;
      }
      // An escape.
      ++i_;
      if (i_ >= s_.size()) return at_consumed(msg::eof_string);
      const char e = s_[i_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          std::uint32_t unit = 0;
          if (!parse_hex4(unit)) return false;
          if (korvex_base::utf16::is_low_surrogate(unit)) return at_consumed(msg::lone_surrogate);
          if (korvex_base::utf16::is_high_surrogate(unit)) {
            if (i_ + 1 >= s_.size() + 0 || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
              if (i_ >= s_.size()) return at_consumed(msg::eof_string);
              return at_peek(msg::end_of_hex_escape);
            }
            i_ += 2;
            std::uint32_t low = 0;
            if (!parse_hex4(low)) return false;
            if (!korvex_base::utf16::is_low_surrogate(low)) return at_consumed(msg::lone_surrogate);
            unit = korvex_base::utf16::combine(unit, low);
          }
          korvex_base::utf8::append(out, unit);
          break;
        }
        default: --i_; return at_peek(msg::invalid_escape);
      }
    }
  }

  bool parse_array(Value& out, std::size_t depth) {
    ++i_;  // '['
    skip_white_space();
    if (i_ >= s_.size()) return at_consumed(msg::eof_list);
    if (s_[i_] == ']') {
      ++i_;
      return true;
    }
    while (true) {
      out.items.emplace_back();
      if (!parse_value(out.items.back(), depth)) return false;
      skip_white_space();
      if (i_ >= s_.size()) return at_consumed(msg::eof_list);
      if (s_[i_] == ']') {
        ++i_;
        return true;
      }
      if (s_[i_] != ',') return at_peek(msg::expected_list_comma);
      ++i_;
      skip_white_space();
      if (i_ < s_.size() && s_[i_] == ']') return at_peek(msg::trailing_comma);
    }
  }

  bool parse_object(Value& out, std::size_t depth) {
    ++i_;  // '{'
    skip_white_space();
    if (i_ >= s_.size()) return at_consumed(msg::eof_object);
    if (s_[i_] == '}') {
      ++i_;
      return true;
    }
    while (true) {
      if (i_ >= s_.size()) return at_consumed(msg::eof_object);
      if (s_[i_] != '"') return at_peek(msg::key_must_be_string);
      Member member;
      const std::size_t key_begin = i_;
      if (!parse_string(member.key)) return false;
      member.key_span = {key_begin, i_};
      skip_white_space();
      if (i_ >= s_.size()) return at_consumed(msg::eof_object);
      if (s_[i_] != ':') return at_peek(msg::expected_colon);
      ++i_;
      skip_white_space();
      out.members.push_back(std::move(member));
      if (!parse_value(out.members.back().value, depth)) return false;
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
  std::size_t i_ = 0;
  Failure failure_{msg::eof_value, 0};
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

korvex::Result<Value, ParseError> parse(std::string_view text) { return Parser(text).run(); }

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

bool operator==(const Value& a, const Value& b) {
  if (a.kind != b.kind) return false;
  switch (a.kind) {
    case Kind::null: return true;
    case Kind::boolean: return a.boolean == b.boolean;
    case Kind::integer: return a.negative == b.negative && a.magnitude == b.magnitude;
    case Kind::floating: return a.number == b.number || (std::isnan(a.number) && std::isnan(b.number));
    case Kind::string: return a.text == b.text;
    case Kind::array: return a.items == b.items;
    case Kind::object:
      if (a.members.size() != b.members.size()) return false;
      for (std::size_t k = 0; k < a.members.size(); ++k) {
        if (a.members[k].key != b.members[k].key || !(a.members[k].value == b.members[k].value)) return false;
      }
      return true;
  }
  return false;
}

}  // namespace korvex_records::json
