// Block settings: what a player chooses about a block on its card and the
// values a scenario stores for them. The `{setting.<id>}` placeholders of a
// game's launch recipe are filled in by korvex/core/manifest/launch_settings.hpp.
//
//   auto problems = validate_block_settings(setting, block.id, content_names);
//   auto [accepted, use_problems] = check_block_use_settings(instance, block.setting, use.settings);
//
// Everything here is a pure function of its arguments: no files, no state.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvex_core::block_settings {

// The sort of value a setting holds; written in TOML as its lower-case word.
enum class SettingKind { choice, number, toggle, text };

inline constexpr std::string_view SETTING_KIND_WORDS[] = {"choice", "number", "toggle", "text"};
std::string_view setting_kind_word(SettingKind kind);
std::optional<SettingKind> setting_kind_from_word(std::string_view word);

// A setting's value: a boolean (Toggle), a 64-bit float (Number) or a text
// (Text), in this order. Read untagged from the bare TOML value.
struct SettingValue {
  // No member initializers: they would keep the variant from being made empty
  // before this struct is complete. The variant value-initializes (false).
  struct Toggle {
    bool value;
    bool operator==(const Toggle&) const = default;
  };
  struct Number {
    double value;
    bool operator==(const Number&) const = default;
  };
  struct Text {
    std::string value;
    bool operator==(const Text&) const = default;
  };
  std::variant<Toggle, Number, Text> value{};

  static SettingValue toggle(bool v) { return {Toggle{v}}; }
  static SettingValue number(double v) { return {Number{v}}; }
  static SettingValue text(std::string v) { return {Text{std::move(v)}}; }
  bool operator==(const SettingValue&) const = default;
};

// One `[[block.setting]]` declaration.
struct Setting {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  SettingKind kind = SettingKind::text;
  std::vector<std::string> choices;
  std::optional<std::string> choices_from;
  std::optional<SettingValue> default_value;  // the key `default`
  std::optional<double> min;
  std::optional<double> max;
  bool operator==(const Setting&) const = default;
};

// Setting id to value, in ascending byte order of the id.
using SettingValues = std::map<std::string, SettingValue>;
// Setting id to the text a launch recipe may use.
using SettingTexts = std::map<std::string, std::string>;

// The text form of a value, used in messages and as a placeholder's replacement.
std::string setting_value_text(const SettingValue& value);
// A bound (min, max) as messages show it: the float form without exponent.
std::string number_text(double value);

// Nothing when the value fits the setting, else one problem without a label.
std::optional<std::string> check_setting_value(const Setting& setting, const SettingValue& value);

// The problems of one declaration, each starting with "block `{}` setting `{}`".
std::vector<std::string> validate_block_settings(const Setting& setting, std::string_view block_id,
                                                 const std::vector<std::string>& content_names);

struct BlockUseSettings {
  SettingValues accepted;
  std::vector<std::string> problems;
};
// Which of a scenario's choices for one block use are taken; defaults fill the rest.
BlockUseSettings check_block_use_settings(std::string_view instance, const std::vector<Setting>& declared,
                                          const SettingValues& chosen);

}  // namespace korvex_core::block_settings
