// The arguments of a router's launch recipe, expanded before the game starts:
// each one through setup::expand_argument with the router's placeholders
// and the process environment; all of them, or the first failure unchanged.
#pragma once

#include <string>
#include <vector>

#include "korvex/core/setup/placeholders.hpp"
#include "korvex/result.hpp"

namespace korvex_core::session {

// One text per argument, in order, each exactly as the expander gave it (an
// empty one keeps its place); or the error of the first argument that fails,
// the arguments after it untouched.
korvex::Result<std::vector<std::string>, std::string> expand_launch_args(const std::vector<std::string>& args,
                                                                         const setup::Placeholders& placeholders);

}  // namespace korvex_core::session
