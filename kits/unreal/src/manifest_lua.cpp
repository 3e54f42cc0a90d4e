// The TOML document is read with korvex-records' reader and checked with the
// router manifest reader and validation of korvex-core; a manifest refused only
// for a key this kit doesn't know (one written for a newer kit) still goes to
// Lua, its game id read from the document itself. Writing follows Lua's own
// literal syntax: texts with decimal escapes, floats in the shortest form that
// reads back the same.
#include "manifest_lua.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "korvex/base/utf8.hpp"
#include "korvex/core/manifest/load.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/records/toml/value.hpp"
#include "texts.hpp"

namespace korvex_unreal {

namespace toml = korvex_records::toml;

namespace {

// A key equal to one of these can't stand bare before "=" in a Lua table, so is_lua_name refuses
// it and append_table writes it in brackets.
constexpr std::array<std::string_view, 22> RESERVED = {
    "and", "break", "do",  "else", "elseif", "end",    "false",  "for",  "function", "goto",  "if",
    "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"};

// Declared ahead because tables and values write each other: append_table calls this for its
// entries, and this calls append_table for a nested table.
void append_value(std::string& out, const toml::Value& value);

// Writes a table constructor such as {id = "x", ["end"] = 2, }. Lua accepts the comma after the
// last entry, so no entry needs to know whether it is the last, and an empty table comes out as
// {}.
void append_table(std::string& out, const toml::Table& table) {
  out += '{';
  for (const toml::Entry* entry : table.sorted_entries()) {
    if (is_lua_name(entry->key)) {
      out += entry->key;
    } else {
      out += '[';
      out += lua_string(entry->key);
      out += ']';
    }
    out += " = ";
    append_value(out, entry->value);
    out += ", ";
  }
  out += '}';
}

// Appends the value as a Lua expression, picking the form by its TOML type. Tables and arrays
// recurse, so the depth of the calls follows the nesting of the document.
void append_value(std::string& out, const toml::Value& value) {
  if (const auto* text = value.as_string()) {
    out += lua_string(*text);
  } else if (const auto* integer = value.as_integer()) {
    // Lua reads 9223372036854775808 as a float before negating it, so the
    // smallest integer is written as an expression that stays an integer.
    const auto exact = integer->to_i64();
    // An integer wider than 64 bits would pass through here as plain decimal digits; kit_lua_chunk
    // turns such documents away before it writes anything.
    out +=
        exact && *exact == std::numeric_limits<std::int64_t>::min() ? "(-9223372036854775807 - 1)" : integer->decimal();
  } else if (const auto* number = value.as_float()) {
    out += lua_float(number->value);
  } else if (const auto* flag = value.as_boolean()) {
    out += *flag ? "true" : "false";
  } else if (const auto* when = value.as_date_time()) {
    // Lua has no literal for dates and times, so they reach the scripts as strings.
    out += lua_string(toml::format_date_time(*when, value.type()));
  } else if (const auto* array = value.as_array()) {
    // Items are written without keys, so Lua numbers them from 1 in the array's order.
    out += '{';
    for (const auto& item : array->items()) {
      append_value(out, item);
      out += ", ";
    }
    out += '}';
  } else if (const auto* table = value.as_table()) {
    append_table(out, *table);
  }
}

// The shortest digits of a finite value; `scientific` picks the form.
std::string shortest(double value, std::chars_format form) {
  // Large enough because lua_float asks for the fixed form only for zero and for magnitudes from
  // 1e-4 up to 1e16, which take about two dozen characters. A fixed 1e300 would need over 300 and
  // not fit; written.ec isn't looked at.
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value, form);
  return std::string(buffer, written.ptr);
}

void append_quoted_error(std::string& out, std::string_view text) {
  out += '"';
  std::size_t offset = 0;
  while (offset < text.size()) {
    const char32_t c = korvex_base::utf8::next_code_point(text, offset);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\000"; break;  // "\0" followed by a digit would read as another byte
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
        else
          korvex_base::utf8::append(out, c);
    }
  }
  out += '"';
}

// Follows the keys down from the root and gives the text at the end. A missing key, a step through
// something that isn't a table, or a last value that isn't a string gives nothing.
std::optional<std::string> text_at(const toml::Table& root, std::initializer_list<std::string_view> path) {
  const toml::Table* table = &root;
  const toml::Value* value = nullptr;
  for (auto key : path) {
    if (!table) return std::nullopt;
    value = table->find(key);
    if (!value) return std::nullopt;
    // Null once the value isn't a table, which is fine for the last key: for router, id the loop
    // ends there with value on the text, while a further key would stop at the check above.
    table = value->as_table();
  }
  if (!value || !value->as_string()) return std::nullopt;
  return *value->as_string();
}

// TOML integers are 64-bit; the reader keeps wider literals for its own
// messages, which would reach Lua as something else. The first one found, as
// written in the text.
std::optional<std::string> integer_out_of_range(const toml::Tree& tree, const toml::Value& value) {
  if (const auto* integer = value.as_integer()) {
    if (!integer->to_i64()) return std::string(tree.text_of(value.span()));
  } else if (const auto* array = value.as_array()) {
    for (const auto& item : array->items())
      if (auto found = integer_out_of_range(tree, item)) return found;
  } else if (const auto* table = value.as_table()) {
    for (const auto& entry : table->entries())
      if (auto found = integer_out_of_range(tree, entry.value)) return found;
  }
  return std::nullopt;
}

}  // namespace

// Whether the key can be written bare: ASCII letters, digits and underscores, no leading digit,
// not a reserved word. "game_id" can; "2d", "a-b", "end" and the empty key can't.
bool is_lua_name(std::string_view key) {
  if (key.empty()) return false;
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!letter(key[0])) return false;
  for (char c : key)
    if (!letter(c) && !(c >= '0' && c <= '9')) return false;
  for (auto word : RESERVED)
    if (key == word) return false;
  return true;
}

std::string lua_string(std::string_view text) {
  std::string out = "\"";
  for (char ch : text) {
    // Plain char may be signed: the UTF-8 byte 0xC3 would then be negative, pass the c < 32 test
    // and be escaped. As unsigned it is copied through unchanged.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n') {
      out += "\\n";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c < 32 || c == 127) {
      // Three digits always, since Lua reads up to three: byte 1 followed by the text "1" gives
      // \0011, while \11 would be read as byte 11.
      out += fmt::format("\\{:03d}", c);
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::string lua_float(double value) {
  // Lua has no literals for NaN and the infinities, so expressions that yield them are written.
  if (std::isnan(value)) return "(0/0)";
  if (std::isinf(value)) return value > 0 ? "math.huge" : "-math.huge";
  const double magnitude = std::fabs(value);
  // Zero is kept out of the scientific form and ends as "0.0" below. 1e16 becomes "1e16", 0.00001
  // becomes "1e-05" and then "1e-5", and 0.5 stays "0.5".
  if (magnitude >= 1e16 || (magnitude < 1e-4 && magnitude != 0.0)) {
    std::string text = shortest(value, std::chars_format::scientific);
    // to_chars writes "1.5e-05" and "1e+16": Lua reads the exponent without
    // its sign or leading zeros just as well, and that is the shorter form.
    const auto e = text.find('e');
    std::string exponent = text.substr(e + 1);
    bool negative = false;
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) {
      negative = exponent[0] == '-';
      exponent.erase(0, 1);
    }
    // Drops leading zeros, "05" to "5"; the size() - 1 bound would leave one digit even if they
    // were all zeros.
    exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
    return text.substr(0, e + 1) + (negative ? "-" : "") + exponent;
  }
  std::string text = shortest(value, std::chars_format::fixed);
  // Without a point Lua 5.3 and later would read 3 as an integer; "3.0" stays a float.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// The result is itself a Lua chunk: running it returns nil and the message, so the script meets a
// failure as a return value.
std::string error_chunk(std::string_view error) {
  std::string out = "return nil, ";
  append_quoted_error(out, std::string(texts::ROUTER_PREFIX) + std::string(error));
  return out;
}

// Turns the document into "return {...}" or an error text. The order matters: integer ranges are
// checked before the manifest, and the game id is settled before the table is written, because it
// goes into that table.
korvex::Result<std::string, std::string> kit_lua_chunk(std::string_view text) {
  auto tree = toml::parse(std::string(text));
  if (!tree) {
    // For text that doesn't parse, the manifest reader's message is preferred; the parser's own is
    // used if that reader raises no error.
    auto checked = korvex_core::manifest::parse_router_manifest(text);
    if (!checked) return korvex::Err<std::string>{checked.error()};
    return korvex::Err<std::string>{tree.error().message};
  }
  toml::Table& root = tree->root();
  for (const auto& entry : root.entries())
    if (auto wide = integer_out_of_range(*tree, entry.value))
      return korvex::Err<std::string>{fmt::format(texts::INTEGER_RANGE, *wide)};
  std::optional<std::string> game_id;
  auto manifest = korvex_core::manifest::parse_router_manifest(text);
  if (manifest) {
    // The link's game_id goes before the router's id. If neither is a text, the field added below
    // is an empty string.
    game_id = text_at(root, {"router", "link", "game_id"});
    if (!game_id) game_id = text_at(root, {"router", "id"});
  } else if (manifest.error().find(texts::UNKNOWN_FIELD) != std::string::npos) {
    // Reached when the manifest's error contains texts::UNKNOWN_FIELD, so this case depends on the
    // wording of that message.
    const toml::Value* router = root.find("router");
    const toml::Table* router_table = router ? router->as_table() : nullptr;
    const toml::Value* link = router_table ? router_table->find("link") : nullptr;
    const toml::Table* link_table = link ? link->as_table() : nullptr;
    const toml::Value* found = link_table ? link_table->find("game_id") : nullptr;
    if (!found && router_table) found = router_table->find("id");
    // Stricter than the accepted case: a link game_id that isn't a string is refused here with the
    // manifest's error, without falling back to the router's id.
    if (!found || !found->as_string()) return korvex::Err<std::string>{manifest.error()};
    game_id = *found->as_string();
  } else {
    return korvex::Err<std::string>{manifest.error()};
  }
  // Scripts find the id at the top level as game_id, wherever it came from; a top-level value of
  // that name is overwritten.
  if (toml::Value* existing = root.find("game_id"))
    *existing = toml::Value(game_id.value_or(std::string()));
  else
    root.insert("game_id", toml::Value(game_id.value_or(std::string())));
  std::string chunk = "return ";
  append_table(chunk, root);
  return chunk;
}

// Bytes that aren't valid UTF-8 are made valid by lossy before parsing, whereas router_chunk
// refuses a file that holds them.
std::string toml_to_lua_chunk(std::string_view text) {
  auto chunk = kit_lua_chunk(korvex_base::utf8::lossy(text));
  return chunk ? std::move(*chunk) : error_chunk(chunk.error());
}

// Reads Scripts/router.toml beside the kit folder: for a kit folder Mod/bin that is
// Mod/Scripts/router.toml. Failures also come back as a chunk, made by error_chunk.
std::string router_chunk(const std::optional<std::filesystem::path>& kit_folder) {
  // A filesystem root is its own parent, so there is no folder above it to look in.
  if (!kit_folder || !kit_folder->has_parent_path() || kit_folder->parent_path() == *kit_folder)
    return error_chunk(texts::NO_KIT_FOLDER);
  const auto path = kit_folder->parent_path() / "Scripts/router.toml";
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    // The stream doesn't say why it failed to open, so the file system is asked; if it reports no
    // error, the general text stands in.
    std::error_code error;
    (void)std::filesystem::status(path, error);
    const std::string reason = error ? error.message() : std::string("can't be read");
    return error_chunk(fmt::format(texts::FILE_ERROR, path.string(), reason));
  }
  std::stringstream whole;
  // An empty file leaves bytes empty and is passed on to kit_lua_chunk like any other text.
  whole << file.rdbuf();
  const std::string bytes = whole.str();
  if (!korvex_base::utf8::is_valid(bytes))
    return error_chunk(fmt::format(texts::FILE_ERROR, path.string(), "stream did not contain valid UTF-8"));
  auto chunk = kit_lua_chunk(bytes);
  return chunk ? std::move(*chunk) : error_chunk(chunk.error());
}

}  // namespace korvex_unreal
