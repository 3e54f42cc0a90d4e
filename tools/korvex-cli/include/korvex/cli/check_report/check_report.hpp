// The report of `router check` (and of `router conform`, which prints through
// the same printer): the pass rule, the two printed forms and the lines that a
// running game's kit sends back from its live test.
//
//   print_check_report(report, json, out);   // text lines, or one JSON object
//
// Text form: one line per check ("ok   what: detail", the status word filled
// to four characters), a "     fix: " line under a line with a fix, and the
// summary "PASS (3 ok, 0 failed)". JSON form: {"checks": [...], "pass": ...}
// with sorted keys, two-space indentation and a trailing line feed.
#pragma once

#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/cli/frame.hpp"
#include "korvex/tooling/conformance/check_lines.hpp"
#include "korvex/records/json/value.hpp"

namespace korvex_cli {

using korvex_tooling::conformance::CheckLine;
using korvex_tooling::conformance::CheckReport;
using korvex_tooling::conformance::CheckStatus;

inline constexpr std::string_view CHECK_FAILED = "the router check failed";
inline constexpr std::string_view LIVE_FIX = "`korvex-cli game classes|inspect` shows what the game really has";

// True when no line failed; notes never fail a report, and an empty one passes.
bool all_checks_passed(const CheckReport& report);

// The report as text lines closed by the summary line.
std::string check_report_text(const CheckReport& report);
// One line of the text form, with its fix line under it when it has a fix.
std::string check_line_text(const CheckLine& line);

// The report as the pretty JSON object, ending with a line feed.
std::string check_report_json(const CheckReport& report);

// Prints the report in the chosen form; success when it passes, else the
// error CHECK_FAILED.
CommandResult print_check_report(const CheckReport& report, bool json, std::ostream& out);
// The text form's summary line alone, for a report whose lines were printed
// as each was decided; the same result.
CommandResult print_check_summary(const CheckReport& report, std::ostream& out);

// The lines of a kit's live-test answer: one per element of its "checks"
// array, in order ("live: " and the element's "what"; Ok only when "ok" is
// the boolean true).
std::vector<CheckLine> live_check_lines(std::span<const korvex_records::json::Value> checks);

// The lines of a kit's whole answer text: live_check_lines of its "checks"
// array; none for a text that isn't a JSON object with such an array.
std::vector<CheckLine> live_answer_lines(std::string_view answer);

}  // namespace korvex_cli
