// A block's settings: the kind words of declarations, the text of a value,
// and the checks of a value against its declaration (type, range, choices),
// each problem a text naming the block and setting.
#include "korvex/core/block_settings/setting.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <fmt/format.h>

#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_format.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_core::block_settings {

namespace text = korvex_records::text;

using korvex_records::format;

namespace {

// Problem texts of values and declarations.
constexpr std::string_view MUST_BE = "{} must be {}";
// A bound that isn't set is passed as empty text, so -1 against a lone min of 0 reads "-1 is
// outside 0..".
constexpr std::string_view OUTSIDE = "{} is outside {}..{}";
constexpr std::string_view NOT_ONE_OF = "`{}` isn't one of {}";
constexpr std::string_view WANT_NUMBER = "a number";
constexpr std::string_view WANT_TOGGLE = "true or false";
constexpr std::string_view WANT_TEXT = "text";

constexpr std::string_view SETTING_LABEL = "block `{}` setting `{}`";
constexpr std::string_view BAD_ID = "{}: the id may only have lowercase letters, digits and _";
constexpr std::string_view NEEDS_NAME = "{} needs a name";
constexpr std::string_view ONLY_CHOICE_HAS_CHOICES = "{}: only a choice has choices";
constexpr std::string_view CHOICE_NEEDS_CHOICES = "{}: a choice needs choices or choices_from";
constexpr std::string_view CHOICES_AND_FROM = "{}: give choices or choices_from, not both";
constexpr std::string_view NO_CONTENT_LIST =
    "{}: choices_from = \"{}\", but the block has no [[block.content]] list of `{}` (it has: {})";
constexpr std::string_view ONLY_NUMBER_HAS_BOUNDS = "{}: only a number has min and max";
constexpr std::string_view MIN_ABOVE_MAX = "{}: min is above max";
constexpr std::string_view ENDLESS_BOUND = "{}: {} must be a finite number";
constexpr std::string_view WANT_FINITE = "a finite number";
constexpr std::string_view BAD_DEFAULT = "{}: the default {}";
constexpr std::string_view NEEDS_DEFAULT = "{} needs a default";

// The last slot takes IT_HAS, which brings its own leading space, or nothing when the block
// declares no settings.
constexpr std::string_view NO_SUCH_SETTING = "`{}` has no setting `{}`{}";
constexpr std::string_view IT_HAS = " (it has: {})";
constexpr std::string_view BAD_CHOICE = "`{}` setting `{}`: {}";

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Fixed notation needs room for the extremes: the largest double has 309 digits before the
  // point, the smallest have over 320 after it. 400 holds either with its sign, so only result.ptr
  // is read.
  char buffer[400];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  return std::string(buffer, result.ptr);
}

}  // namespace

// The enum's value is the index, so SETTING_KIND_WORDS must keep the order of the enumerators;
// setting_kind_from_word relies on the same order the other way round.
std::string_view setting_kind_word(SettingKind kind) { return SETTING_KIND_WORDS[static_cast<std::size_t>(kind)]; }

std::optional<SettingKind> setting_kind_from_word(std::string_view word) {
  for (std::size_t i = 0; i < std::size(SETTING_KIND_WORDS); ++i) {
    if (SETTING_KIND_WORDS[i] == word) return static_cast<SettingKind>(i);
  }
  return std::nullopt;
}

std::string number_text(double value) { return float_text(value); }

std::string setting_value_text(const SettingValue& value) {
  if (auto* toggle = std::get_if<SettingValue::Toggle>(&value.value)) return toggle->value ? "true" : "false";
  if (auto* text = std::get_if<SettingValue::Text>(&value.value)) return text->value;
  // std::get throws on any alternative but Number, so a further type of value would need its own
  // branch above.
  double number = std::get<SettingValue::Number>(value.value).value;
  // Being finite and below 1e15 keeps the cast within int64. Going through an integer also drops
  // the sign of negative zero: -0.0 gives "0" here, where float_text would give "-0".
  if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < 1e15) {
    return std::to_string(static_cast<std::int64_t>(number));
  }
  return float_text(number);
}

// Returns none when the value fits, else a problem without the block or setting in it;
// validate_block_settings and check_block_use_settings put those in front.
std::optional<std::string> check_setting_value(const Setting& setting, const SettingValue& value) {
  auto must_be = [&](std::string_view wanted) { return format(MUST_BE, setting_value_text(value), wanted); };
  switch (setting.kind) {
    case SettingKind::number: {
      auto* number = std::get_if<SettingValue::Number>(&value.value);
      if (!number) return must_be(WANT_NUMBER);
      // Both bounds are inclusive and a missing one lets everything on its side pass, infinity
      // included. With min 0 and max 10, 10 passes and 10.5 doesn't.
      if ((setting.min && *setting.min > number->value) || (setting.max && number->value > *setting.max)) {
        return format(OUTSIDE, setting_value_text(value), setting.min ? number_text(*setting.min) : "",
                      setting.max ? number_text(*setting.max) : "");
      }
      return std::nullopt;
    }
    case SettingKind::toggle:
      if (!std::holds_alternative<SettingValue::Toggle>(value.value)) return must_be(WANT_TOGGLE);
      return std::nullopt;
    case SettingKind::text:
      if (!std::holds_alternative<SettingValue::Text>(value.value)) return must_be(WANT_TEXT);
      return std::nullopt;
    case SettingKind::choice: {
      auto* text = std::get_if<SettingValue::Text>(&value.value);
      if (!text) return must_be(WANT_TEXT);
      // The options live in the block's content, which isn't at hand here, so any text passes.
      if (setting.choices_from) return std::nullopt;
      for (const auto& choice : setting.choices) {
        if (choice == text->value) return std::nullopt;
      }
      return format(NOT_ONE_OF, text->value, korvex_records::text::join(setting.choices, ", "));
    }
  }
  // Each case returns by itself; only a kind outside the enumerators above gets here, and its
  // value passes.
  return std::nullopt;
}

// Gathers every problem instead of stopping at the first, so one call can report several for a
// setting; an empty list means the declaration is accepted.
std::vector<std::string> validate_block_settings(const Setting& setting, std::string_view block_id,
                                                 const std::vector<std::string>& content_names) {
  std::vector<std::string> problems;
  std::string label = format(SETTING_LABEL, block_id, setting.id);
  bool id_ok = true;
  for (char c : setting.id) id_ok = id_ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_');
  if (!id_ok) problems.push_back(format(BAD_ID, label));
  if (text::is_blank(setting.name)) problems.push_back(format(NEEDS_NAME, label));

  // The branches exclude each other, so a setting gets at most one problem about its choices. The
  // last is reached only with choices_from alone, the one case where content_names matters.
  bool is_choice = setting.kind == SettingKind::choice;
  if (!is_choice) {
    if (!setting.choices.empty() || setting.choices_from) problems.push_back(format(ONLY_CHOICE_HAS_CHOICES, label));
  } else if (setting.choices.empty() && !setting.choices_from) {
    problems.push_back(format(CHOICE_NEEDS_CHOICES, label));
  } else if (!setting.choices.empty() && setting.choices_from) {
    problems.push_back(format(CHOICES_AND_FROM, label));
  } else if (setting.choices_from) {
    bool found = false;
    for (const auto& name : content_names) found = found || name == *setting.choices_from;
    if (!found) {
      std::string names = content_names.empty() ? std::string("none") : korvex_records::text::join(content_names, ", ");
      problems.push_back(format(NO_CONTENT_LIST, label, *setting.choices_from, *setting.choices_from, names));
    }
  }

  // The test is whether a bound is given, not its value: a min of 0 on a toggle is reported too.
  if (setting.kind != SettingKind::number && (setting.min || setting.max)) {
    problems.push_back(format(ONLY_NUMBER_HAS_BOUNDS, label));
  }
  // Equal bounds are allowed and leave a single valid number. A NaN bound never compares as above,
  // so it needs the finite checks that follow.
  if (setting.min && setting.max && *setting.min > *setting.max) problems.push_back(format(MIN_ABOVE_MAX, label));
  // The numbers a router gives are finite: NaN passes every comparison.
  if (setting.min && !std::isfinite(*setting.min)) problems.push_back(format(ENDLESS_BOUND, label, "min"));
  if (setting.max && !std::isfinite(*setting.max)) problems.push_back(format(ENDLESS_BOUND, label, "max"));

  if (setting.default_value) {
    const auto* number = std::get_if<SettingValue::Number>(&setting.default_value->value);
    // The default goes through the same check as a chosen value, against the bounds as declared:
    // min 10, max 5 and default 7 reports both the bounds and the default.
    if (auto problem = check_setting_value(setting, *setting.default_value)) {
      problems.push_back(format(BAD_DEFAULT, label, *problem));
    } else if (number && !std::isfinite(number->value)) {
      // Only a number setting gets this far with a Number, as the check refuses one for the other
      // kinds. It catches what the range lets through: NaN, or infinity on a side without a bound.
      problems.push_back(
          format(BAD_DEFAULT, label, format(MUST_BE, setting_value_text(*setting.default_value), WANT_FINITE)));
    }
  } else if (!(is_choice && setting.choices_from)) {
    // A choice with choices_from may go without a default; check_block_use_settings then leaves it
    // out of the accepted values unless one is chosen.
    problems.push_back(format(NEEDS_DEFAULT, label));
  }
  return problems;
}

// A bad value doesn't fail the whole use: it is reported, left out, and the default takes its
// place. With a range of 0..10 and a default of 5, choosing 20 gives one problem and an accepted
// value of 5.
BlockUseSettings check_block_use_settings(std::string_view instance, const std::vector<Setting>& declared,
                                          const SettingValues& chosen) {
  BlockUseSettings result;
  for (const auto& [id, value] : chosen) {
    const Setting* setting = nullptr;
    for (const auto& candidate : declared) {
      if (candidate.id == id) {
        setting = &candidate;
        break;
      }
    }
    if (!setting) {
      std::string suffix;
      if (!declared.empty()) {
        std::vector<std::string> ids;
        for (const auto& candidate : declared) ids.push_back(candidate.id);
        suffix = format(IT_HAS, korvex_records::text::join(ids, ", "));
      }
      result.problems.push_back(format(NO_SUCH_SETTING, instance, id, suffix));
      continue;
    }
    if (auto problem = check_setting_value(*setting, value)) {
      result.problems.push_back(format(BAD_CHOICE, instance, id, *problem));
      continue;
    }
    result.accepted.emplace(id, value);
  }
  // Copied before any default goes in, so the test below sees only values that were chosen and
  // passed. A setting whose chosen value was refused is missing here, which is how it gets its
  // default.
  SettingValues chosen_and_accepted = result.accepted;
  for (const auto& setting : declared) {
    if (chosen_and_accepted.count(setting.id) || !setting.default_value) continue;
    result.accepted.emplace(setting.id, *setting.default_value);
  }
  return result;
}

}  // namespace korvex_core::block_settings
