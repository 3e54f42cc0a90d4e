// The test guest's output lines: standard output, and the --log file when one is open.
#pragma once
#include <string>
#include <string_view>
#include "korvex/result.hpp"

namespace korvex_mock_guest {

inline constexpr std::string_view LINE_PREFIX = "[mock-guest] ";

// Opens `path` for appending (created when missing). The first file opened
// becomes the log; later ones are opened and closed again without a line.
korvex::Result<void, std::string> open_log_file(const std::string& path);

// "[mock-guest] " + text + line break on standard output and into the log file.
void log_line(std::string_view text);
// "[mock-guest] " + text + line break on standard output only.
void print_line(std::string_view text);

}  // namespace korvex_mock_guest
