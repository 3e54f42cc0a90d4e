// Device templates: `<type>.lua` files whose header of "---" lines names the
// device, describes it and declares its settings with their defaults, and the
// Lua source of one placed device made from a template (a first line that
// defines `Device` with its id, type, position and settings, then the
// template's text), and the sources of the devices placed in a scenario. The
// sessions call these; the sources run as text addons.
//
//   auto [templates, problems] = load_device_templates(folder);
//   auto source = device_source(templates[0], "door_1", {0, 1, 2}, settings);
//   auto [sources, problems] = placed_device_sources(std::move(loaded), placed);
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "korvex/lua/runtime.hpp"
#include "korvex/records/toml/value.hpp"
#include "korvex/result.hpp"

namespace korvex_lua {

using DeviceValue = std::variant<std::string, double, bool>;

struct DeviceSetting {
  std::string name;
  DeviceValue default_value;
};

struct DeviceTemplate {
  std::string type;
  std::string name;
  std::string about;
  std::vector<DeviceSetting> settings;
  std::string area;
  std::string code;
};

struct DeviceTemplates {
  std::vector<DeviceTemplate> templates;  // by name
  std::vector<std::string> problems;
};

// Template files past this size are refused unread (template_too_large_text).
inline constexpr std::uint64_t MAX_TEMPLATE_BYTES = std::uint64_t{1} << 20;
std::string template_too_large_text(std::string_view type);

DeviceTemplates load_device_templates(const std::filesystem::path& folder);
korvex::Result<DeviceTemplate, std::string> parse_device_template(std::string_view type, std::string_view text);
// The device's Lua source; `settings` holds the values that differ from the defaults.
korvex::Result<std::string, std::string> device_source(const DeviceTemplate& device, std::string_view id, Vec3 pos,
                                                       const korvex_records::toml::Table& settings);
// A device placed in a scenario: its template's type, its position, and the
// settings that differ from the template's defaults.
struct PlacedDevice {
  std::string type;
  Vec3 at{};
  korvex_records::toml::Table settings;
};

struct PlacedSource {
  std::string name;  // "device_{n}", n its place in the list from 1
  std::string source;
};

struct PlacedSources {
  std::vector<PlacedSource> sources;
  std::vector<std::string> problems;
};

// The source of each placed device, in order; the problems are the loaded
// templates' first, then one for each entry that isn't a device (none in
// `placed`), has no template of its type, or whose source can't be made.
PlacedSources placed_device_sources(DeviceTemplates loaded, std::span<const std::optional<PlacedDevice>> placed);

// A text as a Lua string literal.
std::string lua_string(std::string_view text);
// A number as a Lua expression: whole numbers below 10^15 as integers, others
// in their shortest decimal form, NaN as (0/0), infinities as math.huge.
std::string lua_number(double value);

}  // namespace korvex_lua
