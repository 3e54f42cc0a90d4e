// Lines of the text files setup adds to: split at line feeds (a carriage
// return before one belongs to it), compared with white space at both ends
// ignored, and written back with a carriage return and line feed after each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvex_core::setup {

inline constexpr std::string_view LINE_BREAK = "\r\n";

std::vector<std::string_view> split_lines(std::string_view text);

// Whether a line of `text` equals `line`, white space at both ends ignored.
bool has_line(std::string_view text, std::string_view line);

// `text` without every line equal to `line`, the lines that stay each ended
// by LINE_BREAK (none left, or a single empty one, gives the empty text).
std::string without_line(std::string_view text, std::string_view line);

}  // namespace korvex_core::setup
