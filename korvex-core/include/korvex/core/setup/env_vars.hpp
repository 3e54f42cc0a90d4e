// `%NAME%` in paths: each pair of "%" signs, from left to right, encloses one
// variable name (any characters, possibly none), replaced by its value. A value
// is inserted as it is and not searched again; there is no escape for a
// literal "%". The first failure is the result, and nothing is partly returned.
//
//   expand_env_vars("%PROGRAMFILES%\\Game")           // from the process environment
//   expand_vars_with("%A%%B%", lookup)               // from a lookup of the caller's
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvex/result.hpp"

namespace korvex_core::setup {

// A variable's value, or none when it isn't set.
using VarLookup = std::function<std::optional<std::string>(std::string_view name)>;

// Errors: "`{}` has a `%` with no closing `%`" (the whole text given), and
// "`%{}%` isn't set on this PC" (the name).
korvex::Result<std::string, std::string> expand_vars_with(std::string_view text, const VarLookup& lookup);

// The process environment as the system looks names up; a variable whose
// value isn't valid Unicode counts as not set.
std::optional<std::string> process_variable(std::string_view name);

korvex::Result<std::string, std::string> expand_env_vars(std::string_view text);

}  // namespace korvex_core::setup
