// The looked-up style of option reading.
#include "korvex/cli/router/looked_up.hpp"

namespace korvex_cli {

std::optional<std::string> looked_up_operand(Words args) {
  // A lone `--` counts as an option, while `-x` is an operand.
  if (args.empty() || (args[0].size() >= 2 && args[0].starts_with("--"))) return std::nullopt;
  return args[0];
}

std::optional<std::string> looked_up(Words args, std::string_view option) {
  // Word 0 is the operand's place, so the search starts behind it.
  for (std::size_t i = 1; i < args.size(); ++i) {
    // The first match decides: as the last word it has no value.
    if (args[i] == option) return i + 1 < args.size() ? std::optional(args[i + 1]) : std::nullopt;
  }
  return std::nullopt;
}

bool looked_up_flag(Words args, std::string_view option) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] == option) return true;
  }
  return false;
}

}  // namespace korvex_cli
