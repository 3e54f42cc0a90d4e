// Launch arguments: all expanded in order, or the first failure unchanged.
#include <gtest/gtest.h>

#include "korvex/core/session/launch_args.hpp"
#include "korvex/testing/environment.hpp"
#include "support/expect_result.hpp"

namespace korvex_core::session {
namespace {

TEST(ExpandLaunchArgs, AllOrTheFirstFailure) {
  // The variables cover the three states a lookup can meet: a value, empty text and not set. The
  // empty one expands to an empty argument that stays in the list, while the unset one is an
  // error.
  korvex_testing::ScopedVariable set("KORVEX_LAUNCH_SET", "on");
  korvex_testing::ScopedVariable empty("KORVEX_LAUNCH_EMPTY", "");
  korvex_testing::ScopedVariable unset("KORVEX_LAUNCH_UNSET", std::nullopt);
  const setup::Placeholders found{"G:\\Game", "K:", "T:", "R:"};
  // An empty first field means that no game was found. That alone is no failure: the case with no
  // arguments uses it too and succeeds, so the error comes only once an argument holds `{game}`.
  const setup::Placeholders not_found{"", "K:", "T:", "R:"};
  const std::string no_game =
      "`-data={game}/Data` uses {game}, the game's folder, but Korvex didn't find the game on this PC (see "
      "[router.detect])";
  struct Case {
    const char* what;
    setup::Placeholders placeholders;
    std::vector<std::string> args;
    // `std::nullopt` means the call must fail with `error`, while an empty list is a success with
    // no arguments.
    std::optional<std::vector<std::string>> expanded;
    std::string error;
  };
  // Placeholder names are matched by case and unknown ones stay as text, so `{GAME} {other}` comes
  // back as it was. `%%` counts as a closed pair around an empty name, hence "isn't set" and not
  // "no closing".
  const Case cases[] = {
      {"no arguments", not_found, {}, std::vector<std::string>{}, ""},
      {"plain arguments come back unchanged",
       found,
       {"-windowed", "", "--x=\"a b\""},
       std::vector<std::string>{"-windowed", "", "--x=\"a b\""},
       ""},
      {"placeholders and variables",
       found,
       {"-data={game}/Data", "-tools={tools}", "-mode=%KORVEX_LAUNCH_SET%", "%KORVEX_LAUNCH_EMPTY%", "{GAME} {other}"},
       std::vector<std::string>{"-data=G:\\Game/Data", "-tools=T:", "-mode=on", "", "{GAME} {other}"},
       ""},
      {"no game: the argument with {game} fails, those before are dropped",
       not_found,
       {"-ok", "-data={game}/Data", "%KORVEX_LAUNCH_UNSET%"},
       std::nullopt,
       no_game},
      {"a percentage", found, {"-volume=50%"}, std::nullopt, "`-volume=50%` has a `%` with no closing `%`"},
      {"two signs side by side", found, {"-x=%%"}, std::nullopt, "`%%` isn't set on this PC"},
      {"of two failures, the first",
       found,
       {"%KORVEX_LAUNCH_UNSET%", "50%"},
       std::nullopt,
       "`%KORVEX_LAUNCH_UNSET%` isn't set on this PC"},
  };
  for (const Case& c : cases) {
    testing::expect_result(expand_launch_args(c.args, c.placeholders), c.expanded, c.error, c.what);
  }
}

}  // namespace
}  // namespace korvex_core::session
