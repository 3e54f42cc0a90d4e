// How a block setting and a setting value are read from TOML: the words of
// `SettingKind`, the untagged `SettingValue` (boolean, then number, then text)
// and the `Setting` record. The scenario reader reads stored choices with the
// same `SettingValue` declaration.
#pragma once

#include "korvex/core/block_settings/setting.hpp"
#include "korvex/records/record/codec.hpp"

namespace korvex_records::record {

// The table pairs each TOML word with its enumerator. The same four words also stand in
// `SETTING_KIND_WORDS` in setting.hpp, so a new kind has to be added in both places as well as in
// the enum.
template <>
struct Words<korvex_core::block_settings::SettingKind> {
  static constexpr std::string_view name = "SettingKind";
  static constexpr std::array words = {
      std::pair{std::string_view("choice"), korvex_core::block_settings::SettingKind::choice},
      std::pair{std::string_view("number"), korvex_core::block_settings::SettingKind::number},
      std::pair{std::string_view("toggle"), korvex_core::block_settings::SettingKind::toggle},
      std::pair{std::string_view("text"), korvex_core::block_settings::SettingKind::text},
  };
  // Matched to `words` by position: the third text, "On or off.", belongs to `toggle`. Reordering
  // one array means reordering the other, and an empty text keeps the place of a kind without a
  // note.
  static constexpr std::array<std::string_view, 4> docs = {"One of a list of texts.", "", "On or off.", ""};
};

template <>
struct Untagged<korvex_core::block_settings::SettingValue> {
  using SettingValue = korvex_core::block_settings::SettingValue;
  static constexpr std::string_view name = "SettingValue";
  static constexpr std::string_view doc = "A setting's value as a scenario stores it.";
  using Alternatives = std::tuple<bool, double, std::string>;
  // The argument's exact type picks the overload. A string literal passed here would become a
  // toggle, because pointer to bool ranks above the conversion to `std::string`, and an int would
  // be ambiguous between bool and double.
  static SettingValue from(bool v) { return SettingValue::toggle(v); }
  static SettingValue from(double v) { return SettingValue::number(v); }
  static SettingValue from(std::string v) { return SettingValue::text(std::move(v)); }
  // The inverse of `from`: `number(8)` comes back as the double 8, at the same index it has in
  // `Alternatives`.
  static std::variant<bool, double, std::string> to(const SettingValue& v) {
    if (auto* t = std::get_if<SettingValue::Toggle>(&v.value)) return t->value;
    if (auto* n = std::get_if<SettingValue::Number>(&v.value)) return n->value;
    // Only `Text` is left after the two tests; a fourth alternative without its own test would
    // throw `std::bad_variant_access` here.
    return std::get<SettingValue::Text>(v.value).value;
  }
};

template <>
struct Record<korvex_core::block_settings::Setting> {
  using S = korvex_core::block_settings::Setting;
  static constexpr std::string_view name = "Setting";
  static constexpr std::string_view doc = "One setting of a block.";
  // Each entry ties a TOML key to a member. The key `default` maps to `default_value` because the
  // word is reserved in C++. It is optional here even for kinds that need one, so this table alone
  // doesn't enforce that rule.
  static constexpr auto fields = std::make_tuple(
      required("id", &S::id)
          .doc("Its id: lowercase letters, digits and `_`, unique in the router (launch recipes use\n"
               "`{setting.<id>}`)."),
      required("name", &S::name).doc("Shown on the card, e.g. \"Modpack\"."),
      optional("description", &S::description).doc("One line under it.").shows_default(), required("kind", &S::kind),
      optional("choices", &S::choices).doc("A choice's options.").shows_default(),
      optional("choices_from", &S::choices_from)
          .doc("A choice whose options are one of the block's read-in-place lists, by its `what`\n"
               "(`[[block.content]]`): the player's own mods, maps or modpacks.")
          .shows_default(),
      optional("default", &S::default_value)
          .doc("The value when the scenario doesn't choose. Needed, except for a choice from a list.")
          .shows_default(),
      optional("min", &S::min).doc("A number's smallest and largest value.").shows_default(),
      optional("max", &S::max).shows_default());
};

}  // namespace korvex_records::record
