/*
 * Turns a tree of Node values into the text of a TOML document. Scalars hold text that is already
 * valid TOML, so escaping happens when a Node is built or a key is written, not while the tree is
 * walked. write_document has emit collect one chunk of text per section, depth first, and joins
 * the chunks with blank lines. is_plain decides for each value whether it fits on a `key = value`
 * line, written by append_inline, or needs sections of its own.
 */
#include "korvex/core/record/toml_writer.hpp"

#include <cmath>

#include "korvex/core/text/number.hpp"
#include "korvex/core/text/unicode.hpp"

namespace korvex_core::record::toml_out {
namespace {

// An empty array counts as plain because it has no items to write `[[path]]` headers for, so its
// key would vanish; it becomes `key = []`. One item that isn't a table makes the whole array
// inline, tables in it included.
bool is_plain(const Node& node) {
  if (node.kind == Node::Kind::scalar) return true;
  if (node.kind == Node::Kind::table) return false;
  if (node.items.empty()) return true;
  for (const Node& item : node.items) {
    if (item.kind != Node::Kind::table) return true;
  }
  return false;  // a list of tables: entries of an array of tables
}

void append_inline(std::string& out, const Node& node) {
  switch (node.kind) {
    case Node::Kind::scalar: out += node.scalar; return;
    case Node::Kind::array:
      out += '[';
      for (std::size_t i = 0; i < node.items.size(); ++i) {
        if (i > 0) out += ", ";
        append_inline(out, node.items[i]);
      }
      out += ']';
      return;
    case Node::Kind::table:
      if (node.entries.empty()) {
        out += "{}";
        return;
      }
      out += "{ ";
      for (std::size_t i = 0; i < node.entries.size(); ++i) {
        if (i > 0) out += ", ";
        out += key_text(node.entries[i].key);
        out += " = ";
        append_inline(out, node.entries[i].value);
      }
      out += " }";
      return;
  }
}

enum class Header { none, table, array_entry };

void emit(std::vector<std::string>& chunks, const std::string& path, const Node& table, Header header) {
  std::string lines;
  bool has_tables = false;
  // Plain values go first, whatever their place in the table: after a sub-table's header, a `key =
  // value` line would belong to that sub-table.
  for (const auto& [key, value] : table.entries) {
    if (!is_plain(value)) {
      has_tables = true;
      continue;
    }
    lines += key_text(key);
    lines += " = ";
    append_inline(lines, value);
    lines += '\n';
  }
  if (header == Header::none) {
    if (!lines.empty()) chunks.push_back(std::move(lines));
  } else if (header == Header::array_entry) {
    // An array entry gets its header even when empty, since the header is what creates the
    // element.
    chunks.push_back("[[" + path + "]]\n" + lines);
  } else if (!lines.empty() || !has_tables) {
    chunks.push_back("[" + path + "]\n" + lines);
  }
  for (const auto& [key, value] : table.entries) {
    if (is_plain(value)) continue;
    const std::string sub = path.empty() ? key_text(key) : path + "." + key_text(key);
    if (value.kind == Node::Kind::table) {
      emit(chunks, sub, value, Header::table);
    } else {
      for (const Node& item : value.items) emit(chunks, sub, item, Header::array_entry);
    }
  }
}

}  // namespace

// The text is written out unchanged, so the caller must pass valid TOML; text() quotes first.
Node Node::raw(std::string toml_text) {
  Node n;
  n.scalar = std::move(toml_text);
  return n;
}
Node Node::text(std::string_view value) { return raw(quote(value)); }
Node Node::array() {
  Node n;
  n.kind = Kind::array;
  return n;
}
Node Node::table() {
  Node n;
  n.kind = Kind::table;
  return n;
}

std::string quote(std::string_view value) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  const std::string valid = text::is_valid_utf8(value) ? std::string(value) : text::to_utf8_lossy(value);
  std::string out = "\"";
  for (char ch : valid) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += HEX[c >> 4];
          out += HEX[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
  return out;
}

std::string key_text(std::string_view key) {
  if (key.empty()) return quote(key);
  for (char c : key) {
    const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!bare) return quote(key);
  }
  return std::string(key);
}

namespace {
template <class F>
std::string float_form(F value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out = text::plain_decimal(value);
  // Without a point TOML would read the number as an integer, so `2` becomes `2.0`.
  if (out.find('.') == std::string::npos) out += ".0";
  return out;
}
}  // namespace

std::string float_text(double value) { return float_form(value); }
std::string float_text(float value) { return float_form(value); }

std::string write_document(const Node& root) {
  std::vector<std::string> chunks;
  emit(chunks, "", root, Header::none);
  std::string out;
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out += '\n';
    out += chunks[i];
  }
  return out;
}

}  // namespace korvex_core::record::toml_out
