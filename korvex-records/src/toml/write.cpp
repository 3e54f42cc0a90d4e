#include "korvex/records/toml/write.hpp"

#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

#include "korvex/base/utf8.hpp"

namespace korvex_records::toml {

namespace {

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (unsigned char c : key) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Plain decimal, no exponent, the shortest that reads back at the given width.
template <class F>
std::string plain_decimal(F value) {
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string out = ec == std::errc() ? std::string(buf, end) : std::string("0");
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}

// A table is written as a section (rather than a plain key) when it is a
// table value, or an array of tables (non-empty, tables only).
bool is_table_array(const Value& v) {
  const Array* a = v.as_array();
  if (a == nullptr || a->empty()) return false;
  for (const Value& item : a->items()) {
    if (!item.is_table()) return false;
  }
  return true;
}

bool is_section(const Value& v) { return v.is_table() || is_table_array(v); }

class Writer {
 public:
  std::string run(const Table& root) {
    std::vector<std::string> path;
    table(root, path, /*header=*/nullptr);
    std::string out;
    for (const std::string& block : blocks_) {
      if (!out.empty()) out += '\n';
      out += block;
    }
    return out;
  }

 private:
  static std::string header_of(const std::vector<std::string>& path, bool array) {
    std::string out = array ? "[[" : "[";
    for (std::size_t i = 0; i < path.size(); ++i) {
      if (i > 0) out += '.';
      out += format_key(path[i]);
    }
    out += array ? "]]" : "]";
    return out;
  }

  // Writes one table: its own lines (under `header` when given), then its
  // sections. `forced` headers ([[...]] entries) are written even without lines.
  void table(const Table& t, std::vector<std::string>& path, const std::string* header, bool forced = false) {
    std::string lines;
    bool has_sections = false;
    for (const Entry& e : t.entries()) {
      if (is_section(e.value)) {
        has_sections = true;
        continue;
      }
      lines += format_key(e.key);
      lines += " = ";
      lines += format_inline(e.value);
      lines += '\n';
    }
    if (header != nullptr) {
      if (forced || !lines.empty() || !has_sections) blocks_.push_back(*header + "\n" + lines);
    } else if (!lines.empty()) {
      blocks_.push_back(lines);
    }
    for (const Entry& e : t.entries()) {
      if (!is_section(e.value)) continue;
      path.push_back(e.key);
      if (const Table* sub = e.value.as_table()) {
        std::string h = header_of(path, false);
        table(*sub, path, &h);
      } else {
        std::string h = header_of(path, true);
        for (const Value& item : e.value.as_array()->items()) table(*item.as_table(), path, &h, true);
      }
      path.pop_back();
    }
  }

  std::vector<std::string> blocks_;
};

}  // namespace

std::string format_key(std::string_view key) { return is_bare_key(key) ? std::string(key) : format_string(key); }

std::string format_string(std::string_view text) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::string format_float(const Float& f) {
  double v = f.value;
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  if (f.single_precision) return plain_decimal(static_cast<float>(v));
  return plain_decimal(v);
}

std::string describe_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  return plain_decimal(v);
}

std::string format_inline(const Value& v) {
  switch (v.type()) {
    case Type::string: return format_string(*v.as_string());
    case Type::integer: return v.as_integer()->decimal();
    case Type::floating: return format_float(*v.as_float());
    case Type::boolean: return *v.as_boolean() ? "true" : "false";
    case Type::offset_date_time:
    case Type::local_date_time:
    case Type::local_date:
    case Type::local_time: return format_date_time(*v.as_date_time(), v.type());
    case Type::array: {
      std::string out = "[";
      bool first = true;
      for (const Value& item : v.as_array()->items()) {
        if (!first) out += ", ";
        first = false;
        out += format_inline(item);
      }
      return out + "]";
    }
    case Type::table: {
      const Table& t = *v.as_table();
      if (t.empty()) return "{}";
      std::string out = "{ ";
      bool first = true;
      for (const Entry& e : t.entries()) {
        if (!first) out += ", ";
        first = false;
        out += format_key(e.key);
        out += " = ";
        out += format_inline(e.value);
      }
      return out + " }";
    }
  }
  return "";
}

std::string write_compact(const Table& root) { return Writer().run(root); }

namespace {

constexpr std::string_view KEY_NOT_UTF8 = "the key `{}` isn't valid UTF-8, which a TOML file can't hold";
constexpr std::string_view TEXT_NOT_UTF8 = "`{}` holds text that isn't valid UTF-8, which a TOML file can't hold";
constexpr std::string_view INTEGER_WITHOUT_VALUE = "`{}` holds an integer beyond 128 bits, which has no value to write";

std::string fill(std::string_view form, const std::vector<std::string_view>& path) {
  std::string joined;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i > 0) joined += '.';
    joined += korvex_base::utf8::lossy(path[i]);
  }
  return fmt::format(fmt::runtime(form), joined);
}

std::optional<std::string> unwritable_value(const Value& value, std::vector<std::string_view>& path);

std::optional<std::string> unwritable_table(const Table& table, std::vector<std::string_view>& path) {
  for (const Entry& e : table.entries()) {
    path.push_back(e.key);
    std::optional<std::string> why;
    if (!korvex_base::utf8::is_valid(e.key))
      why = fill(KEY_NOT_UTF8, path);
    else
      why = unwritable_value(e.value, path);
    path.pop_back();
    if (why) return why;
  }
  return std::nullopt;
}

std::optional<std::string> unwritable_value(const Value& value, std::vector<std::string_view>& path) {
  switch (value.type()) {
    case Type::string:
      if (!korvex_base::utf8::is_valid(*value.as_string())) return fill(TEXT_NOT_UTF8, path);
      return std::nullopt;
    case Type::integer:
      if (value.as_integer()->overflowed) return fill(INTEGER_WITHOUT_VALUE, path);
      return std::nullopt;
    case Type::array:
      for (const Value& item : value.as_array()->items()) {
        if (auto why = unwritable_value(item, path)) return why;
      }
      return std::nullopt;
    case Type::table: return unwritable_table(*value.as_table(), path);
    default: return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> unwritable(const Table& root) {
  std::vector<std::string_view> path;
  return unwritable_table(root, path);
}

}  // namespace korvex_records::toml
