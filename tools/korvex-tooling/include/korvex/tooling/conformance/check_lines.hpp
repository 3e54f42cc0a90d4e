// Check lines: one judgement of `router conform` or `router check` each (what
// was tested, what was seen, what to do about a failure, and a status),
// collected in order into a check report. The command prints the report
// through the tool's report printer and `router conform` stores it in
// conformance.toml.
//
//   CheckReport report;
//   push_check_line(report, passed_check_line("connects", "pid 4120"));
//   push_check_line(report, check_line_with_fix("its picture arrives", "no frame in 10 s", "publish a layer"));
//   if (!report_passes(report)) ...   // one FAIL fails it; notes never do
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_tooling::conformance {

// A line's status, as the one-byte code lines are kept with.
enum class CheckStatus : std::uint8_t { pass = 0, fail = 1, note = 2 };

// The words the report printer shows: "PASS", "FAIL", "note".
inline constexpr std::string_view PRINTED_PASS = "PASS";
inline constexpr std::string_view PRINTED_FAIL = "FAIL";
inline constexpr std::string_view PRINTED_NOTE = "note";
// The words the JSON form and conformance.toml store: "ok", "FAIL", "note".
inline constexpr std::string_view STORED_PASS = "ok";
inline constexpr std::string_view STORED_FAIL = "FAIL";
inline constexpr std::string_view STORED_NOTE = "note";

struct CheckLine {
  std::string what;    // what was tested, such as "connects"
  std::string detail;  // what was seen; may be empty
  std::string fix;     // what to do about a failure; empty for passes and notes
  CheckStatus status = CheckStatus::pass;

  bool operator==(const CheckLine&) const = default;
};

// The lines in the order they were pushed.
using CheckReport = std::vector<CheckLine>;

// A passed line; its fix is empty.
CheckLine passed_check_line(std::string_view what, std::string_view detail);
// A failed line with what to do about it.
CheckLine check_line_with_fix(std::string_view what, std::string_view detail, std::string_view fix);
// A note; its fix is empty, whatever the check could have advised.
CheckLine note_check_line(std::string_view what, std::string_view detail);
// Appends `line` at the end of `report`.
void push_check_line(CheckReport& report, CheckLine line);

// Whether the report passes: no line failed. An empty report passes.
bool report_passes(const CheckReport& report);

// "PASS", "FAIL" or "note".
std::string_view printed_status_word(CheckStatus status);
// "ok", "FAIL" or "note".
std::string_view stored_status_word(CheckStatus status);

}  // namespace korvex_tooling::conformance
