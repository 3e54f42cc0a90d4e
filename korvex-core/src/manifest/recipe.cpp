// The checks of a setup recipe (installed_when, and one of copy or add_line in
// each step) and where a step's path is anchored.
#include "korvex/core/manifest/recipe.hpp"

#include <fmt/format.h>

#include "korvex/records/text/unicode.hpp"
#include "korvex/records/text_rules.hpp"

namespace korvex_core::setup {

namespace text = korvex_records::text;
namespace {

constexpr std::string_view INSTALLED_WHEN_EMPTY = "[router.setup] installed_when is empty";
constexpr std::string_view STEP_NEEDS_ONE = "setup step {}: needs copy or add_line";
constexpr std::string_view STEP_HAS_BOTH = "setup step {}: has both copy and add_line; keep one";

}  // namespace

std::vector<std::string> check_recipe(const Recipe& recipe) {
  std::vector<std::string> problems;
  if (text::is_blank(recipe.installed_when)) problems.emplace_back(INSTALLED_WHEN_EMPTY);
  std::size_t number = 0;
  for (const auto& step : recipe.step) {
    // Raised before the checks, so the first step is reported as `setup step 1`.
    ++number;
    // A step passes with exactly one of the two. Neither and both have their own sentences, and no
    // step can get both of them.
    if (!step.copy && !step.add_line) problems.push_back(fmt::format(STEP_NEEDS_ONE, number));
    if (step.copy && step.add_line) problems.push_back(fmt::format(STEP_HAS_BOTH, number));
  }
  return problems;
}

// Only the start of the path decides: `{game}/bin` is anchored at game, `x/{game}` is other.
PathAnchor path_anchor(std::string_view path) {
  if (path.starts_with("{game}")) return PathAnchor::game;
  if (path.starts_with("{korvex}")) return PathAnchor::korvex;
  if (path.starts_with("{tools}")) return PathAnchor::tools;
  if (path.starts_with("{router}")) return PathAnchor::router;
  // The search starts after the opening `%`, so `%APPDATA%/x` is environment, while `%x`, without
  // a second percent sign, is other.
  if (path.starts_with("%") && path.find('%', 1) != std::string_view::npos) return PathAnchor::environment;
  return PathAnchor::other;
}

}  // namespace korvex_core::setup
