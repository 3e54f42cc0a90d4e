// `router get`, `router propose` and `router accept`: a router's work copy
// made, its changes sent to the author as a signed proposal file, and a
// proposal applied by the author. Each reads its words in the looked-up
// style; the work itself is korvex_content's proposal module.
#pragma once

#include <ostream>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

inline constexpr std::string_view GET_NEEDS_OPERAND = "expected a router id or package file";
inline constexpr std::string_view GET_NEEDS_OUT = "router get needs --out FOLDER";
inline constexpr std::string_view PROPOSE_NEEDS_OPERAND = "expected the work FOLDER";
inline constexpr std::string_view PROPOSE_NEEDS_MESSAGE = "router propose needs --message \"what changed and why\"";
inline constexpr std::string_view ACCEPT_NEEDS_OPERAND = "expected a PROPOSAL file";

// Each takes the words after its sub-command word.
CommandResult run_router_get(Words args, std::ostream& out);
CommandResult run_router_propose(Words args, std::ostream& out);
CommandResult run_router_accept(Words args, std::ostream& out);

}  // namespace korvex_cli
