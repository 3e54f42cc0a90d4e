// Expanding %NAME% variables in a setup text through a lookup (the process's
// environment by default); an unclosed `%` or an unset name is an error.
#include "korvex/core/setup/env_vars.hpp"

#include <fmt/format.h>

#include "korvex/platform/files/files.hpp"

namespace korvex_core::setup {

namespace {

constexpr std::string_view NO_CLOSING = "`{}` has a `%` with no closing `%`";
constexpr std::string_view NOT_SET = "`%{}%` isn't set on this PC";

}  // namespace

korvex::Result<std::string, std::string> expand_vars_with(std::string_view text, const VarLookup& lookup) {
  std::string result;
  std::string_view rest = text;
  for (;;) {
    const std::size_t open = rest.find('%');
    if (open == std::string_view::npos) {
      result += rest;
      return result;
    }
    result += rest.substr(0, open);
    const std::size_t close = rest.find('%', open + 1);
    if (close == std::string_view::npos) return korvex::Err{fmt::format(NO_CLOSING, text)};
    const std::string_view name = rest.substr(open + 1, close - open - 1);
    auto value = lookup(name);
    if (!value) return korvex::Err{fmt::format(NOT_SET, name)};
    result += *value;
    rest = rest.substr(close + 1);
  }
}

std::optional<std::string> process_variable(std::string_view name) {
  return korvex_platform::files::environment_value(name);
}

korvex::Result<std::string, std::string> expand_env_vars(std::string_view text) {
  return expand_vars_with(text, process_variable);
}

}  // namespace korvex_core::setup
