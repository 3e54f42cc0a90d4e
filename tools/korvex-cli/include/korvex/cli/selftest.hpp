// `selftest`: every process operation the system uses on games, tried against
// two processes the command starts itself (the test guest and Character Map),
// then the per-process sound capture against a PowerShell process playing a
// quiet test tone. One line a check ("PASS", "FAIL" or "skip"), a count of
// passed and failed checks, and the error "some checks failed" after any FAIL.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>
#include <string_view>

#include "korvex/cli/frame.hpp"
#include "korvex/result.hpp"

namespace korvex_cli {

struct SelftestArgs {
  std::string mock_guest = "target\\debug\\mock-guest.exe";
  std::filesystem::path out;  // the system's temporary folder unless given
};

korvex::Result<SelftestArgs, std::string> parse_selftest_args(Words words);

CommandResult run_selftest(const SelftestArgs& args, std::ostream& out);
CommandResult run_selftest_command(Words words, std::ostream& out);

// The PowerShell command that plays the tone file at `path` to its end: the
// path inside '...', each apostrophe in it doubled.
std::string play_tone_command(std::string_view path);

// "{}  {:14} {:34} {}": status, label and step padded, then the detail.
std::string check_line(std::string_view status, std::string_view label, std::string_view step, std::string_view detail);

inline constexpr std::string_view CHARMAP_PATH = "C:\\Windows\\System32\\charmap.exe";
inline constexpr std::string_view SOME_CHECKS_FAILED = "some checks failed";

}  // namespace korvex_cli
