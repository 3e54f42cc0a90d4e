// The JSON writer: values appended to a text with commas and nesting kept
// right, strings escaped, numbers in their shortest exact form.
#include "korvex/records/json/writer.hpp"

#include <cmath>

#include "korvex/base/utf8.hpp"
#include "korvex/records/text/number.hpp"
#include "text/escape.hpp"

namespace korvex_records::json {

// ASCII goes byte by byte, while anything from 0x80 up is taken as a whole code point, so
// multi-byte characters are copied unescaped.
void append_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      std::size_t next = i;
      const char32_t cp = korvex_base::utf8::next_code_point(text, next);
      // U+FFFD can also be the text's own character. Comparing the bytes tells the two apart: the
      // real one is copied below, and a decoding failure is replaced.
      if (cp == 0xFFFD && text.substr(i, 3) != korvex_base::utf8::REPLACEMENT_CHARACTER) {
        out.append(korvex_base::utf8::REPLACEMENT_CHARACTER);
      } else {
        out.append(text.substr(i, next - i));
      }
      i = next;
      continue;
    }
    ++i;
    if (c < 0x20 || c == '"' || c == '\\') {
      text::append_escape(out, c, text::LOWER_HEX);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
}

// JSON has no spelling for NaN or the infinities, so they become null.
void append_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  out += text::shortest_exponent_form(value);
}

// Each open container has one flag in first_, true until something is written in it. For [1,2], 1
// finds true and clears it, then 2 finds false and writes the comma. A value after a key skips
// this, since key() has already placed the comma.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_.push_back(',');
    first_.back() = false;
  }
}

void Writer::null() {
  before_value();
  out_ += "null";
}
void Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
}
void Writer::unsigned_integer(std::uint64_t value) {
  before_value();
  out_ += std::to_string(value);
}
void Writer::integer(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
}
void Writer::floating(double value) {
  before_value();
  append_float(out_, value);
}
void Writer::string(std::string_view text) {
  before_value();
  append_string(out_, text);
}
// The text goes in unescaped and unchecked, so the caller must pass one complete JSON value.
void Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
}

void Writer::value(const Value& v) {
  switch (v.kind) {
    case Kind::null: null(); break;
    case Kind::boolean: boolean(v.boolean); break;
    case Kind::integer:
      // Sign and magnitude are held apart, so -5 is written as '-' followed by 5.
      before_value();
      if (v.negative) out_.push_back('-');
      out_ += std::to_string(v.magnitude);
      break;
    case Kind::floating: floating(v.number); break;
    case Kind::string: string(v.text); break;
    case Kind::array:
      begin_array();
      for (const Value& item : v.items) value(item);
      end_array();
      break;
    case Kind::object:
      begin_object();
      for (const Member& m : v.members) {
        key(m.key);
        value(m.value);
      }
      end_object();
      break;
  }
}

void Writer::begin_object() {
  // Must precede the push: the comma belongs to the enclosing container, whose flag is still at
  // the back.
  before_value();
  out_.push_back('{');
  first_.push_back(true);
}
void Writer::end_object() {
  // Needs a matching begin_object(). Popping uncovers the parent's flag, already false, so the
  // next sibling gets a comma.
  first_.pop_back();
  out_.push_back('}');
}
void Writer::begin_array() {
  before_value();
  out_.push_back('[');
  first_.push_back(true);
}
void Writer::end_array() {
  first_.pop_back();
  out_.push_back(']');
}

void Writer::key(std::string_view key) {
  before_value();
  append_string(out_, key);
  out_.push_back(':');
  // Set last, because before_value() above would otherwise consume it and the value would get a
  // comma after the colon.
  after_key_ = true;
}

std::string to_string(const Value& value) {
  Writer w;
  w.value(value);
  return w.take();
}

}  // namespace korvex_records::json
