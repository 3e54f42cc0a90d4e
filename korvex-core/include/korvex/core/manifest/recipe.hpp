// The setup recipe of a router (`[router.setup]`): what the player installs by
// hand and what Korvex copies or adds itself. Paths stay exactly as written,
// placeholders included; they are outside input and are expanded and confined
// by the setup code when a recipe runs (`path_anchor` tells which folder a
// path starts from).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_core::setup {

struct Require {
  std::string name;
  std::string check;
  std::string guide;
  std::optional<std::string> url;
  bool operator==(const Require&) const = default;
};

struct Step {
  std::optional<std::string> copy;
  std::optional<std::string> add_line;
  std::string to;
  bool operator==(const Step&) const = default;
};

struct Recipe {
  std::string installed_when;
  std::vector<Require> require;
  std::vector<Step> step;
  bool operator==(const Recipe&) const = default;
};

// The problems of a recipe's shape, in order; empty when it is sound.
std::vector<std::string> check_recipe(const Recipe& recipe);

// The folder a recipe path starts from, judged from its first characters.
enum class PathAnchor {
  game,         // "{game}"
  korvex,       // "{korvex}"
  tools,        // "{tools}"
  router,       // "{router}"
  environment,  // "%NAME%"
  other,        // anything else: absolute, relative or another brace word
};
PathAnchor path_anchor(std::string_view path);

}  // namespace korvex_core::setup
