// A block's content list (`[[block.content]]`): things of the game (mobs, maps,
// modpacks) read in place from the player's own game files.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_core::in_place {

struct ContentList {
  std::string what;
  std::string file;
  std::optional<std::string> inside;
  std::string keys;
  std::optional<std::string> name;
  std::optional<std::string> icon;
  bool operator==(const ContentList&) const = default;

  // The problems of one declared list, each starting with `label`.
  std::vector<std::string> check(std::string_view label) const;
};

}  // namespace korvex_core::in_place
