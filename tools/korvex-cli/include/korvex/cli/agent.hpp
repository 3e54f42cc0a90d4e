// `agent install` and `agent remove`: the agent pack (a folder of UTF-8 text
// files with SKILL.md among them) installed as a Claude Code skill folder and
// as a marked section of an AGENTS.md file, for a project or for the user.
//
//   korvex_cli::run_agent_command(args, out);   // the words after "agent"
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "korvex/cli/frame.hpp"

namespace korvex_cli {

inline constexpr std::string_view AGENT_BEGIN_MARKER =
    "<!-- korvex-router: begin (installed by `korvex-cli agent install`; edits here are replaced) -->";
inline constexpr std::string_view AGENT_END_MARKER = "<!-- korvex-router: end -->";

CommandResult run_agent_command(Words args, std::ostream& out);

// The text with its marked section replaced by `section` (or taken out when
// none): the head and the tail around the section trimmed and joined again,
// so repeating an install adds no blank lines.
std::string replace_marked_section(std::string_view text, std::optional<std::string_view> section);

// Whether the markers in the text are damaged: one stands without the other,
// or the end marker comes before the begin marker. Such a file holds no
// section that an edit could replace without losing text.
bool agent_markers_damaged(std::string_view text);

// The body of SKILL.md: the text after a front-matter block opened by "---"
// and closed by a line starting with "---", trailing white space removed.
std::string skill_body(std::string_view skill);

}  // namespace korvex_cli
