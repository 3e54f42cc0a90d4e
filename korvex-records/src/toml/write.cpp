// The TOML writer: a value written as a document (tables, arrays of tables,
// inline values), keys bare or quoted, strings escaped, numbers exact; what
// TOML can't hold (ill-formed UTF-8, integers past 128 bits) fails with the
// key's path.
#include "korvex/records/toml/write.hpp"

#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <vector>

#include "korvex/base/utf8.hpp"
#include "text/escape.hpp"

namespace korvex_records::toml {

namespace {

constexpr std::string_view KEY_NOT_UTF8 = "the key `{}` isn't valid UTF-8, which a TOML file can't hold";
constexpr std::string_view TEXT_NOT_UTF8 = "`{}` holds text that isn't valid UTF-8, which a TOML file can't hold";
constexpr std::string_view INTEGER_WITHOUT_VALUE = "`{}` holds an integer beyond 128 bits, which has no value to write";

// Accepts ASCII letters, digits, "_" and "-" only. An empty key is refused too, since without
// quotes nothing would stand before the "=".
bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Copies runs of plain bytes in one go, with plain_from marking where the uncopied run starts. For
// a"b the quote at 1 flushes "a", adds its escape and moves plain_from to 2; the last append adds
// "b". Bytes from 0x80 up pass unchanged, so UTF-8 sequences stay whole.
void append_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7f) continue;
    out.append(text.data() + plain_from, i - plain_from);
    plain_from = i + 1;
    text::append_escape(out, c, text::UPPER_HEX);
  }
  out.append(text.data() + plain_from, text.size() - plain_from);
  out += '"';
}

void append_key(std::string& out, std::string_view key) {
  if (is_bare_key(key))
    out += key;
  else
    append_string(out, key);
}

// Plain decimal, no exponent, the shortest that reads back at the given width.
template <class F>
void append_plain_decimal(std::string& out, F value) {
  // Fixed notation can be long: the largest double has 309 digits before the point, and the
  // smallest ones need over 320 places after it.
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) {
    out += "0.0";
    return;
  }
  const std::string_view digits(buf, static_cast<std::size_t>(end - buf));
  out += digits;
  // Without the ".0" a whole number such as 3 would read back as an integer.
  if (digits.find('.') == std::string_view::npos) out += ".0";
}

void append_float(std::string& out, const Float& f) {
  // NaN and the infinities are handled first, as they have no decimal digits. A single-precision
  // value is narrowed before printing so that 0.1f gives 0.1, not the longer digits of its double
  // form.
  const double v = f.value;
  if (std::isnan(v))
    out += "nan";
  else if (std::isinf(v))
    out += v < 0 ? "-inf" : "inf";
  else if (f.single_precision)
    append_plain_decimal(out, static_cast<float>(v));
  else
    append_plain_decimal(out, v);
}

// An array written as "[[...]]" entries: non-empty, tables only.
bool is_table_array(const Value& v) {
  const Array* a = v.as_array();
  // An empty array would produce no "[[...]]" header and so vanish from the document; refusing it
  // here makes it a "key = []" line instead.
  if (a == nullptr || a->empty()) return false;
  for (const Value& item : a->items()) {
    if (!item.is_table()) return false;
  }
  return true;
}

}  // namespace

// ---- CompactWriter ----

bool CompactWriter::is_section(const Value& v) { return v.is_table() || is_table_array(v); }

// Joins the open tables' keys and the last key with dots for messages, for example
// "server.tls.cert". Ill-formed bytes are replaced so the message itself is valid UTF-8, and an
// empty last key is left out.
std::string CompactWriter::path_text(std::string_view last) const {
  std::string joined;
  for (std::string_view key : path_) {
    if (!joined.empty()) joined += '.';
    joined += korvex_base::utf8::lossy(key);
  }
  if (!last.empty()) {
    if (!joined.empty()) joined += '.';
    joined += korvex_base::utf8::lossy(last);
  }
  return joined;
}

void CompactWriter::fail(std::string why) {
  // Only the first failure is kept. Writing goes on after it, so the text is usable only when no
  // error is set.
  if (!error_) error_ = std::move(why);
}

void CompactWriter::key_text(std::string_view key) {
  if (!korvex_base::utf8::is_valid(key)) fail(fmt::format(KEY_NOT_UTF8, path_text(key)));
  append_key(out_, key);
}

void CompactWriter::enter(std::string_view key) {
  if (!korvex_base::utf8::is_valid(key)) fail(fmt::format(KEY_NOT_UTF8, path_text(key)));
  path_.push_back(key);
}

namespace {

// One buffer per thread, lent to one writer at a time so its capacity is reused between documents.
// A second writer alive on the same thread uses its own string.
struct Scratch {
  std::string text;
  bool taken = false;
};
thread_local Scratch scratch;

// A buffer bigger than this is given back after its document rather than kept.
constexpr std::size_t MOST_KEPT = std::size_t{16} << 20;

}  // namespace

// Both initialisers must read taken before the body sets it, so that they agree on which buffer is
// used. The writer has to be destroyed on the thread that made it, since the destructor hands back
// that thread's scratch.
CompactWriter::CompactWriter() : out_(scratch.taken ? own_ : scratch.text), scratch_(!scratch.taken) {
  if (scratch_) {
    scratch.taken = true;
    out_.clear();
  }
}

CompactWriter::~CompactWriter() {
  if (!scratch_) return;
  out_.clear();
  // clear() keeps the capacity; swapping with an empty string is what releases the memory.
  if (out_.capacity() > MOST_KEPT) std::string().swap(out_);
  scratch.taken = false;
}

std::string CompactWriter::take() {
  // The shared buffer is copied so that it keeps its capacity for the next document, while a
  // writer's own string can be moved out.
  std::string text = scratch_ ? std::string(out_) : std::move(out_);
  out_.clear();
  return text;
}

void CompactWriter::open_table(bool array_entry, bool has_lines, bool has_sections) {
  // A table holding only [a.b] needs no [a] header. An empty table still gets one, or it would be
  // lost, and so does each array entry, because its header is what starts the element.
  if (!array_entry && !has_lines && has_sections) return;  // the sections below carry the path
  if (!out_.empty()) out_ += '\n';
  out_ += array_entry ? "[[" : "[";
  for (std::size_t i = 0; i < path_.size(); ++i) {
    if (i > 0) out_ += '.';
    append_key(out_, path_[i]);
  }
  out_ += array_entry ? "]]\n" : "]\n";
}

void CompactWriter::line_key(std::string_view key) {
  // Remembered so that a failure inside the value, however deeply nested, can name the line's key.
  // end_line clears it.
  line_key_ = key;
  key_text(key);
  out_ += " = ";
}

void CompactWriter::end_line() {
  out_ += '\n';
  line_key_ = {};
}

void CompactWriter::begin_inline_table() {
  out_ += "{ ";
  // A stack with one flag per open inline table, so a nested table doesn't disturb the comma state
  // of the one around it.
  inline_first_.push_back(true);
}

void CompactWriter::inline_key(std::string_view key) {
  if (!inline_first_.back()) out_ += ", ";
  inline_first_.back() = false;
  key_text(key);
  out_ += " = ";
}

void CompactWriter::end_inline_table() {
  const bool empty = inline_first_.back();
  inline_first_.pop_back();
  if (empty) {
    out_.pop_back();  // "{ " becomes "{}"
    out_ += '}';
  } else {
    out_ += " }";
  }
}

void CompactWriter::string(std::string_view text) {
  if (!korvex_base::utf8::is_valid(text)) fail(fmt::format(TEXT_NOT_UTF8, path_text(line_key_)));
  append_string(out_, text);
}

void CompactWriter::integer(const Integer& value) {
  if (value.overflowed) fail(fmt::format(INTEGER_WITHOUT_VALUE, path_text(line_key_)));
  out_ += value.decimal();
}

void CompactWriter::floating(const Float& value) { append_float(out_, value); }

void CompactWriter::boolean(bool value) { out_ += value ? "true" : "false"; }

void CompactWriter::date_time(const DateTime& value, Type type) { out_ += format_date_time(value, type); }

// Writes the whole value on one line, recursing into arrays and tables; tables nested here are
// always inline, never under headers.
void CompactWriter::value(const Value& v) {
  switch (v.type()) {
    case Type::string: string(*v.as_string()); return;
    case Type::integer: integer(*v.as_integer()); return;
    case Type::floating: floating(*v.as_float()); return;
    case Type::boolean: boolean(*v.as_boolean()); return;
    case Type::array: {
      begin_array();
      bool first = true;
      for (const Value& item : v.as_array()->items()) {
        if (!first) separator();
        first = false;
        value(item);
      }
      end_array();
      return;
    }
    case Type::table: {
      begin_inline_table();
      for (const Entry& e : v.as_table()->entries()) {
        inline_key(e.key);
        value(e.value);
      }
      end_inline_table();
      return;
    }
    default: date_time(*v.as_date_time(), v.type()); return;
  }
}

void CompactWriter::sections(const Value& v) {
  // The caller must have entered the key already, as the headers are built from path_. Each
  // element of an array of tables repeats the same path in its own "[[...]]".
  if (const Table* t = v.as_table()) {
    table(*t, false, false);
    return;
  }
  for (const Value& item : v.as_array()->items()) table(*item.as_table(), false, true);
}

// Plain lines are written before sections, because in TOML a key after a header belongs to that
// header's table. With a = 1, t = { b = 2 } and c = 3, the output is a and c first, then [t] with
// b.
void CompactWriter::table(const Table& t, bool root, bool array_entry) {
  bool has_lines = false, has_sections = false;
  // The conditional chooses which of the two flags is set to true.
  for (const Entry& e : t.entries()) (is_section(e.value) ? has_sections : has_lines) = true;
  if (!root) open_table(array_entry, has_lines, has_sections);
  for (const Entry& e : t.entries()) {
    if (is_section(e.value)) continue;
    line_key(e.key);
    value(e.value);
    end_line();
  }
  for (const Entry& e : t.entries()) {
    if (!is_section(e.value)) continue;
    enter(e.key);
    sections(e.value);
    leave();
  }
}

// ---- the tree's text ----

std::string write_compact(const Table& root) {
  CompactWriter w;
  w.table(root, true, false);
  return w.take();
}

// Does a full write and drops the text, keeping only the first error. write_compact returns its
// text without reporting one, so this is how a caller learns of it.
std::optional<std::string> unwritable(const Table& root) {
  CompactWriter w;
  w.table(root, true, false);
  return w.error();
}

std::string format_key(std::string_view key) {
  std::string out;
  append_key(out, key);
  return out;
}

std::string format_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_string(out, text);
  return out;
}

std::string format_float(const Float& f) {
  std::string out;
  append_float(out, f);
  return out;
}

std::string describe_float(double v) {
  // Spelled "NaN" here but "nan" by format_float, so this result isn't always a TOML value.
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  std::string out;
  append_plain_decimal(out, v);
  return out;
}

// No table or line key is open here, so a failure message would have an empty path for a plain
// value.
std::string format_inline(const Value& v) {
  CompactWriter w;
  w.value(v);
  return w.take();
}

}  // namespace korvex_records::toml
