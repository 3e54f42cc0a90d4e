// One `[[block]]` entry of the signed feed: a router or package that Korvex
// turned off, for some or all of its versions. The feed is read with the
// content; world planning takes its entries.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace korvex_core::plan {

struct FeedBlock {
  std::optional<std::string> router;
  std::optional<std::string> package;
  std::vector<std::string> versions;  // empty: every version
  std::string reason;
  bool operator==(const FeedBlock&) const = default;
};

}  // namespace korvex_core::plan
