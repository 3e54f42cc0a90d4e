/*
 * Checks the rules for block settings at three stages: the declaration of a setting, a single
 * value for it, and the set of values chosen where a block is used. Values are turned into text
 * first, because the problem messages quote them in that form. The value check is tested on its
 * own, and its wording comes back in the messages about defaults and about chosen values. Problems
 * are compared as complete texts in their order, so a change of wording or order fails here. Two
 * small builders supply number and choice settings, and each test alters only what its case needs.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "korvex/core/block_settings/setting.hpp"

namespace korvex_core::block_settings {
namespace {

// Either bound may be left out, which leaves that side open. The default of 1 is there so that
// validation doesn't also report a missing default; tests about defaults overwrite it.
Setting number_setting(std::optional<double> min, std::optional<double> max) {
  Setting s{.id = "speed", .name = "Speed", .kind = SettingKind::number};
  s.min = min;
  s.max = max;
  s.default_value = SettingValue::number(1);
  return s;
}

// No default is set. Validation reports that for a choice without any source of choices, but not
// for one that takes them from a content list, so some cases below add a default and others don't.
Setting choice_setting(std::vector<std::string> choices, std::optional<std::string> from = std::nullopt) {
  Setting s{.id = "mode", .name = "Mode", .kind = SettingKind::choice};
  s.choices = std::move(choices);
  s.choices_from = std::move(from);
  return s;
}

TEST(SettingValueText, Forms) {
  struct Case {
    SettingValue value;
    const char* text;
  };
  // Whole numbers print without a fraction or an exponent, even 1e20, and negative zero loses its
  // sign. Text comes back unchanged, so a placeholder in braces is not expanded.
  const Case cases[] = {
      {SettingValue::toggle(true), "true"},
      {SettingValue::toggle(false), "false"},
      {SettingValue::number(3), "3"},
      {SettingValue::number(-12), "-12"},
      {SettingValue::number(-0.0), "0"},
      {SettingValue::number(2.5), "2.5"},
      {SettingValue::number(0.001), "0.001"},
      {SettingValue::number(0.1), "0.1"},
      {SettingValue::number(1e15), "1000000000000000"},
      {SettingValue::number(1e20), "100000000000000000000"},
      {SettingValue::number(999999999999999.0), "999999999999999"},
      {SettingValue::number(NAN), "NaN"},
      {SettingValue::number(INFINITY), "inf"},
      {SettingValue::number(-INFINITY), "-inf"},
      {SettingValue::text("{setting.x}"), "{setting.x}"},
  };
  for (const auto& c : cases) EXPECT_EQ(setting_value_text(c.value), c.text);
  // The bare number formatter follows the same rule for whole numbers: no trailing ".0".
  EXPECT_EQ(number_text(1.0), "1");
  EXPECT_EQ(number_text(8), "8");
}

// The kind is checked before the range, so the text "5" is refused for a number setting instead of
// being parsed. Both bounds are inclusive: 1 and 8 fit 1..8, 9 doesn't. A missing bound leaves its
// side of the range blank in the message, as in "..8". Choices are compared with their letter
// case, so "easy" isn't "Hard" or "Easy". A choice fed from a content list accepts whatever text
// it gets, since its entries aren't known to this check, but it still has to be text.
TEST(CheckSettingValue, ByKind) {
  struct Case {
    Setting setting;
    SettingValue value;
    std::optional<std::string> problem;
  };
  Setting toggle{.id = "t", .name = "T", .kind = SettingKind::toggle};
  Setting text{.id = "x", .name = "X", .kind = SettingKind::text};
  const Case cases[] = {
      {number_setting(1, 8), SettingValue::number(1), std::nullopt},
      {number_setting(1, 8), SettingValue::number(8), std::nullopt},
      {number_setting(1, 8), SettingValue::number(9), "9 is outside 1..8"},
      {number_setting(std::nullopt, 8), SettingValue::number(9), "9 is outside ..8"},
      {number_setting(1, std::nullopt), SettingValue::number(0), "0 is outside 1.."},
      {number_setting(std::nullopt, 2), SettingValue::number(2.5), "2.5 is outside ..2"},
      {number_setting(std::nullopt, 2), SettingValue::number(3.0), "3 is outside ..2"},
      {number_setting(1, 8), SettingValue::number(NAN), std::nullopt},
      {number_setting(1, 8), SettingValue::text("5"), "5 must be a number"},
      {toggle, SettingValue::text("yes"), "yes must be true or false"},
      {toggle, SettingValue::toggle(false), std::nullopt},
      {text, SettingValue::toggle(true), "true must be text"},
      {text, SettingValue::text(""), std::nullopt},
      {choice_setting({"Easy", "Hard"}), SettingValue::text("easy"), "`easy` isn't one of Easy, Hard"},
      {choice_setting({"Easy", "Hard"}), SettingValue::text("Hard"), std::nullopt},
      {choice_setting({}), SettingValue::text("a"), "`a` isn't one of "},
      {choice_setting({}, "maps"), SettingValue::text("anything"), std::nullopt},
      {choice_setting({}, "maps"), SettingValue::number(4), "4 must be text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(setting_value_text(c.value));
    EXPECT_EQ(check_setting_value(c.setting, c.value), c.problem);
  }
}

TEST(ValidateBlockSettings, EveryProblemInOrder) {
  const std::string label = "block `r.b` setting `Speed`";
  // One setting breaks six rules at once to show that validation collects problems and doesn't
  // stop at the first. The capital S spoils the id, a name of only white space counts as missing,
  // and a toggle may have neither choices nor bounds. Giving both bounds yields one message about
  // the kind, and 5 above 1 yields another.
  Setting s{.id = "Speed", .name = " \t", .kind = SettingKind::toggle};
  s.choices = {"a"};
  s.min = 5;
  s.max = 1;
  EXPECT_EQ(validate_block_settings(s, "r.b", {}),
            (std::vector<std::string>{label + ": the id may only have lowercase letters, digits and _",
                                      label + " needs a name", label + ": only a choice has choices",
                                      label + ": only a number has min and max", label + ": min is above max",
                                      label + " needs a default"}));
}

TEST(ValidateBlockSettings, Choices) {
  // Messages name a setting by its id, not by its display name.
  const std::string label = "block `r.b` setting `mode`";
  struct Case {
    Setting setting;
    std::vector<std::string> content;
    std::vector<std::string> problems;
  };
  // The default fits the choices, and its case below offers a content list called maps, so giving
  // both sources is the one problem left to report.
  Setting both = choice_setting({"a"}, "maps");
  both.default_value = SettingValue::text("a");
  Setting ok_from = choice_setting({}, "packs");
  // The id ends in the two UTF-8 bytes of an accented e. Neither is a lowercase ASCII letter, so
  // the id is refused; the default keeps other problems out of the result.
  Setting accented{.id = "caf\xc3\xa9", .name = "Cafe", .kind = SettingKind::toggle};
  accented.default_value = SettingValue::toggle(true);
  Setting empty_id{.id = "", .name = "Empty", .kind = SettingKind::toggle};
  empty_id.default_value = SettingValue::toggle(true);
  // A named content list has to exist in the same block, and the message lists those that do, or
  // says none. With neither source given, the missing choices and the missing default are reported
  // separately.
  const Case cases[] = {
      {choice_setting({}, "maps"),
       {"mods", "packs"},
       {label +
        ": choices_from = \"maps\", but the block has no [[block.content]] list of `maps` (it has: mods, packs)"}},
      {choice_setting({}, "maps"),
       {},
       {label + ": choices_from = \"maps\", but the block has no [[block.content]] list of `maps` (it has: none)"}},
      {choice_setting({}), {}, {label + ": a choice needs choices or choices_from", label + " needs a default"}},
      {both, {"maps"}, {label + ": give choices or choices_from, not both"}},
      {ok_from, {"mods", "packs"}, {}},
      {accented, {}, {"block `r.b` setting `caf\xc3\xa9`: the id may only have lowercase letters, digits and _"}},
      {empty_id, {}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(validate_block_settings(c.setting, "r.b", c.content), c.problems);
}

// The default goes through the same range rule as a chosen value, with its text placed behind the
// words "the default". A default that is present but doesn't fit isn't reported as missing as
// well.
TEST(ValidateBlockSettings, DefaultThatDoesNotFitIsOneProblem) {
  Setting s = number_setting(std::nullopt, 8);
  s.default_value = SettingValue::number(12);
  EXPECT_EQ(validate_block_settings(s, "r.b", {}),
            (std::vector<std::string>{"block `r.b` setting `speed`: the default 12 is outside ..8"}));
}

// NaN passes every comparison: bounds and defaults that are not finite are
// refused on their own.
TEST(ValidateBlockSettings, NumbersAreFinite) {
  const std::string label = "block `r.b` setting `speed`";
  struct Case {
    std::optional<double> min, max, fallback;
    std::vector<std::string> problems;
  };
  // Each bound is reported by itself, and a NaN bound doesn't also trigger the message about min
  // above max. For defaults the range goes first: infinity with a max of 8 is called outside ..8,
  // and only without a bound to catch it does the message about finite numbers appear. Size alone
  // is no problem, so 1e300 passes.
  const Case cases[] = {
      {NAN, 8, 1, {label + ": min must be a finite number"}},
      {1, INFINITY, 1, {label + ": max must be a finite number"}},
      {-INFINITY, NAN, 1, {label + ": min must be a finite number", label + ": max must be a finite number"}},
      {std::nullopt, std::nullopt, NAN, {label + ": the default NaN must be a finite number"}},
      {std::nullopt, std::nullopt, -INFINITY, {label + ": the default -inf must be a finite number"}},
      {std::nullopt, 8, INFINITY, {label + ": the default inf is outside ..8"}},
      {std::nullopt, std::nullopt, 1e300, {}},
  };
  for (const auto& c : cases) {
    Setting s = number_setting(c.min, c.max);
    // Each case must give a fallback, because reading an empty optional this way is undefined.
    s.default_value = SettingValue::number(*c.fallback);
    EXPECT_EQ(validate_block_settings(s, "r.b", {}), c.problems);
  }
}

TEST(CheckBlockUseSettings, ChoicesAndDefaults) {
  Setting speed = number_setting(std::nullopt, 2);
  // The unknown name is reported and left out of the accepted values. The 3 lies above the max of
  // 2, so it is reported too and the setting falls back to its default of 1: a bad choice costs a
  // message, not the setting.
  SettingValues chosen{{"speed", SettingValue::number(3)}, {"colour", SettingValue::text("red")}};
  auto result = check_block_use_settings("car", {speed}, chosen);
  EXPECT_EQ(result.problems, (std::vector<std::string>{"`car` has no setting `colour` (it has: speed)",
                                                       "`car` setting `speed`: 3 is outside ..2"}));
  EXPECT_EQ(result.accepted, (SettingValues{{"speed", SettingValue::number(1)}}));

  // For a block without settings the message drops the list of known names instead of printing an
  // empty one.
  auto none = check_block_use_settings("car", {}, {{"x", SettingValue::toggle(true)}});
  EXPECT_EQ(none.problems, (std::vector<std::string>{"`car` has no setting `x`"}));
  EXPECT_TRUE(none.accepted.empty());

  // A setting that was neither chosen nor given a default is absent from the accepted values and
  // causes no problem, so a reader of the result must expect gaps. The chosen 2 lies on the bound
  // and is kept over the default.
  Setting no_default{.id = "n", .name = "N", .kind = SettingKind::toggle};
  auto kept = check_block_use_settings("car", {speed, no_default}, {{"speed", SettingValue::number(2)}});
  EXPECT_TRUE(kept.problems.empty());
  EXPECT_EQ(kept.accepted, (SettingValues{{"speed", SettingValue::number(2)}}));
}

}  // namespace
}  // namespace korvex_core::block_settings
