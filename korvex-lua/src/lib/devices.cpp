// Device templates: the header reader and the source of a placed device.
// Template files and placed settings come from content packages: every
// problem is a text, and a generated source either is valid Lua or is not
// made. Values that are no Lua number literal (NaN, the infinities) are
// written as expressions, and setting names that are no Lua name as
// ["..."] keys.
#include "korvex/lua/devices.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "korvex/records/text/number.hpp"
#include "korvex/platform/files/files.hpp"
#include "korvex/records/toml/parse.hpp"
#include "korvex/base/text.hpp"

namespace korvex_lua {
namespace {

namespace toml = korvex_records::toml;

// Reads device templates, Lua files with a header of `---` lines, and builds the Lua source of
// each placed device from them. load_device_templates reads a folder and parses each file into a
// name, an area and typed default settings; placed_device_sources then finds the template of each
// placement and has device_source merge the placed settings over the defaults. The alternatives of
// DeviceValue (0 text, 1 number, 2 true/false) are the type check throughout, so kind_word and
// from_toml must keep the same order. A problem with one file or placement is added to a list, and
// the rest go on.
const char* kind_word(const DeviceValue& value) {
  switch (value.index()) {
    case 0: return "text";
    case 1: return "number";
    default: return "true/false";
  }
}

// Empty for a value of another kind, such as an array or a table. Integers and floats both become
// doubles, so a placed 5 fits a setting whose default is 2.5.
std::optional<DeviceValue> from_toml(const toml::Value& value) {
  std::optional<DeviceValue> out;
  if (const std::string* s = value.as_string()) {
    out.emplace(std::in_place_index<0>, *s);
  } else if (const toml::Integer* i = value.as_integer()) {
    out.emplace(std::in_place_index<1>, i->to_double());
  } else if (const toml::Float* f = value.as_float()) {
    out.emplace(std::in_place_index<1>, f->value);
  } else if (const bool* b = value.as_boolean()) {
    out.emplace(std::in_place_index<2>, *b);
  }
  return out;
}

// Decides whether a setting name can stand bare before `=` in a table constructor.
bool is_lua_name(std::string_view name) {
  static constexpr std::string_view RESERVED[] = {
      "and", "break", "do",  "else", "elseif", "end",    "false",  "for",  "function", "goto",  "if",
      "in",  "local", "nil", "not",  "or",     "repeat", "return", "then", "true",     "until", "while"};
  if (name.empty() || std::isdigit(static_cast<unsigned char>(name[0]))) return false;
  for (char c : name) {
    // What isalnum accepts depends on the C locale, so bytes from 0x80 up are refused separately.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_') || static_cast<unsigned char>(c) >= 0x80)
      return false;
  }
  // A reserved word has the form of a name, but `{ end = 1 }` doesn't parse; it has to be written
  // as ["end"].
  return std::find(std::begin(RESERVED), std::end(RESERVED), name) == std::end(RESERVED);
}

}  // namespace

std::string lua_number(double value);

namespace {

std::string lua_value(const DeviceValue& value) {
  if (const auto* s = std::get_if<std::string>(&value)) return lua_string(*s);
  if (const auto* d = std::get_if<double>(&value)) return lua_number(*d);
  return std::get<bool>(value) ? "true" : "false";
}

// A position component: its shortest decimal form as an f32.
std::string position(float value) {
  // NaN and the infinities have no decimal form, so lua_number writes them as expressions.
  if (!std::isfinite(value)) return lua_number(value);
  return korvex_records::text::plain_decimal(value);
}

}  // namespace

// Line breaks are escaped, so the result stays on one source line; bytes from 0x80 up are copied
// unchanged, which keeps UTF-8 text as it is.
std::string lua_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') {
      out += "\\\"";
    } else if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (u < 32) {
      // Byte 1 followed by the character 2 gives \0012; written as \12 it would be read as the
      // single byte 12.
      out += fmt::format("\\{:03}", u);  // three digits: a digit after it can't extend it
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

std::string lua_number(double value) {
  // NaN and the infinities must be handled before the cast below, which is undefined for them.
  if (std::isnan(value)) return "(0/0)";
  if (std::isinf(value)) return value > 0 ? "math.huge" : "-math.huge";
  // Below 1e15 a whole double is exact and fits an int64: 3.0 is written as 3, while 2.5 goes on
  // to plain_decimal.
  if (value == std::trunc(value) && std::fabs(value) < 1e15) return fmt::format("{}", static_cast<std::int64_t>(value));
  return korvex_records::text::plain_decimal(value);
}

// The header ends at the first line that doesn't start with `---`, a blank one included. Header
// lines with other words are skipped as plain comments, and a repeated device, about or area line
// replaces the earlier one. The code keeps the whole text, since the header is a comment to Lua.
korvex::Result<DeviceTemplate, std::string> parse_device_template(std::string_view type, std::string_view text) {
  DeviceTemplate device;
  device.type = std::string(type);
  device.code = std::string(text);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 and a last line without a line break would be
    // read again and again.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() < 3 || line.substr(0, 3) != "---") break;
    const std::string_view body = korvex_base::text::trim(line.substr(3));
    auto after = [&](std::string_view prefix) { return korvex_base::text::trim(body.substr(prefix.size())); };
    if (body.starts_with("device:")) {
      device.name = std::string(after("device:"));
    } else if (body.starts_with("about:")) {
      device.about = std::string(after("about:"));
    } else if (body.starts_with("area:")) {
      device.area = std::string(after("area:"));
    } else if (body.starts_with("setting:")) {
      const std::string_view setting = after("setting:");
      // The rest of the line is parsed as a small TOML document: `--- setting: speed = 5` adds the
      // setting speed with the default 5.0.
      auto tree = toml::parse(std::string(setting));
      if (!tree) return korvex::Err{fmt::format("{}.lua: bad setting `{}`: {}", type, setting, tree.error().message)};
      for (const toml::Entry* entry : tree->root().sorted_entries()) {
        auto value = from_toml(entry->value);
        if (!value)
          return korvex::Err{
              fmt::format("{}.lua: setting `{}` must be text, a number or true/false", type, entry->key)};
        device.settings.push_back({entry->key, std::move(*value)});
      }
    }
  }
  if (device.name.empty()) return korvex::Err{fmt::format("{}.lua: the first line must be `--- device: <name>`", type)};
  // Checked after the loop, because the area line may stand above the setting it names.
  if (!device.area.empty()) {
    const bool number_setting = std::any_of(device.settings.begin(), device.settings.end(), [&](const auto& s) {
      return s.name == device.area && std::holds_alternative<double>(s.default_value);
    });
    if (!number_setting)
      return korvex::Err{fmt::format("{}.lua: `--- area: {}` must name a number setting", type, device.area)};
  }
  return korvex::Ok{std::move(device)};
}

std::string template_too_large_text(std::string_view type) {
  return fmt::format("{}.lua: larger than {} bytes, the most a device template may hold", type, MAX_TEMPLATE_BYTES);
}

namespace {

// "{type}.lua: {why}": a template that couldn't be read (the system's text,
// or that it isn't a plain file).
std::string template_unread_text(std::string_view type, std::string_view error) {
  return fmt::format("{}.lua: {}", type, error);
}

}  // namespace

// The type of a template is its file name without the extension, so turret.lua has the type
// turret, whatever name its header gives. A folder that can't be opened gives one problem and no
// templates.
DeviceTemplates load_device_templates(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  DeviceTemplates out;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    const auto shown = folder.u8string();
    out.problems.push_back(
        fmt::format("{}: no devices folder", std::string(reinterpret_cast<const char*>(shown.c_str()), shown.size())));
    return out;
  }
  // increment(ec) reports a failure through ec instead of throwing; the templates read up to then
  // are kept.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    const auto extension = path.extension().u8string();
    // The comparison is exact, so a file ending in .LUA is passed over.
    if (extension != u8".lua") continue;
    const auto stem8 = path.stem().u8string();
    const std::string type(reinterpret_cast<const char*>(stem8.c_str()), stem8.size());
    auto text = korvex_platform::files::read_at_most(path, MAX_TEMPLATE_BYTES);
    if (!text) {
      out.problems.push_back(template_unread_text(type, text.error()));
      continue;
    }
    // The read has two ways to give no text: an error, handled above, and an empty optional for a
    // file over the limit.
    if (!*text) {
      out.problems.push_back(template_too_large_text(type));
      continue;
    }
    auto parsed = parse_device_template(type, **text);
    if (parsed) {
      out.templates.push_back(std::move(*parsed));
    } else {
      out.problems.push_back(std::move(parsed.error()));
    }
  }
  // Directory order isn't specified, so the templates are sorted by the name from their header;
  // problems stay in the order they were met.
  std::stable_sort(out.templates.begin(), out.templates.end(),
                   [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

korvex::Result<std::string, std::string> device_source(const DeviceTemplate& device, std::string_view id, Vec3 pos,
                                                       const toml::Table& settings) {
  // A copy, so the template's own defaults stay as they were for the next device of the same type.
  std::vector<DeviceSetting> values = device.settings;
  for (const toml::Entry* entry : settings.sorted_entries()) {
    const auto found = std::find_if(values.begin(), values.end(), [&](const auto& s) { return s.name == entry->key; });
    if (found == values.end()) {
      std::string names;
      for (const auto& s : device.settings) names += (names.empty() ? "" : ", ") + s.name;
      return korvex::Err{fmt::format("{} has no setting `{}` (it has: {})", device.name, entry->key, names)};
    }
    auto value = from_toml(entry->value);
    // The placed value must be of the same kind as the default: the text "5" is refused for a
    // number setting.
    if (!value || value->index() != found->default_value.index())
      return korvex::Err{fmt::format("{}: `{}` must be {}", device.name, entry->key, kind_word(found->default_value))};
    found->default_value = std::move(*value);
  }
  std::string entries;
  for (const auto& s : values) {
    if (!entries.empty()) entries += ", ";
    // A setting called max speed becomes ["max speed"] = 3, while speed stays speed = 3.
    entries += is_lua_name(s.name) ? s.name : "[" + lua_string(s.name) + "]";
    entries += " = " + lua_value(s.default_value);
  }
  // The Device table takes exactly one line, as lua_string escapes line breaks, so line n of the
  // template is line n + 1 of the source. The template's code is a format argument, so its braces
  // are left alone.
  return korvex::Ok{fmt::format(
      "local Device = {{ id = {}, type = {}, pos = Vector({}, {}, {}), settings = {{ {} }} }}\n{}", lua_string(id),
      lua_string(device.type), position(pos[0]), position(pos[1]), position(pos[2]), entries, device.code)};
}

namespace {

std::string not_a_device(size_t position) { return fmt::format("device {} isn't a device", position); }
std::string device_id(size_t position) { return fmt::format("device_{}", position); }
std::string no_such_device(std::string_view id, std::string_view type) {
  return fmt::format("{}: there's no `{}` device", id, type);
}
std::string device_problem(std::string_view id, std::string_view problem) { return fmt::format("{}: {}", id, problem); }

}  // namespace

// Takes the loaded templates by value to move their problems out; these come first in the list,
// followed by those of the placements in order.
PlacedSources placed_device_sources(DeviceTemplates loaded, std::span<const std::optional<PlacedDevice>> placed) {
  PlacedSources out;
  out.problems = std::move(loaded.problems);
  for (size_t i = 0; i < placed.size(); ++i) {
    // Numbers count from 1 and a skipped entry still uses its own: if the second of three fails,
    // the third is still device_3.
    const size_t position = i + 1;
    if (!placed[i]) {
      out.problems.push_back(not_a_device(position));
      continue;
    }
    const PlacedDevice& device = *placed[i];
    const std::string id = device_id(position);
    // Matched by type, the file name, not by the name shown in the header.
    auto found = std::find_if(loaded.templates.begin(), loaded.templates.end(),
                              [&](const DeviceTemplate& t) { return t.type == device.type; });
    if (found == loaded.templates.end()) {
      out.problems.push_back(no_such_device(id, device.type));
      continue;
    }
    auto source = device_source(*found, id, device.at, device.settings);
    if (!source) {
      out.problems.push_back(device_problem(id, source.error()));
      continue;
    }
    out.sources.push_back({id, std::move(*source)});
  }
  return out;
}

}  // namespace korvex_lua
