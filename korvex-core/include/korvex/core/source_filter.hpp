// Which sources a reader of the collision or entity store takes: only the
// listed names (an empty list admits nothing), or every source except the
// listed names (an empty list admits every source). Names compare exactly.
// The host's own scene is the source named "korvex".
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex_core {

inline constexpr std::string_view HOST_SOURCE = "korvex";

struct SourceFilter {
  enum class Mode { only, except };
  Mode mode = Mode::except;
  std::vector<std::string> names;

  static SourceFilter only(std::vector<std::string> names) { return {Mode::only, std::move(names)}; }
  static SourceFilter except(std::vector<std::string> names) { return {Mode::except, std::move(names)}; }

  bool admits(std::string_view source) const;
  bool operator==(const SourceFilter&) const = default;
};

// "only {}", "every source" or "every source except {}", names joined by ", ".
std::string collision_filter_text(const SourceFilter& filter);

}  // namespace korvex_core
