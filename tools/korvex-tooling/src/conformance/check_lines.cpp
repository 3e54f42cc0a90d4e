// Check lines: the constructors copy the texts they are given, so a line owns
// all of its texts.
#include "korvex/tooling/conformance/check_lines.hpp"

#include <algorithm>
#include <utility>

namespace korvex_tooling::conformance {

// Builds the lines of a check report, giving a fix text only to failed ones, appends them, decides
// whether a whole report passes, and turns a line's status into the word that is printed or stored
// for it.
CheckLine passed_check_line(std::string_view what, std::string_view detail) {
  return CheckLine{std::string(what), std::string(detail), std::string(), CheckStatus::pass};
}

CheckLine check_line_with_fix(std::string_view what, std::string_view detail, std::string_view fix) {
  return CheckLine{std::string(what), std::string(detail), std::string(fix), CheckStatus::fail};
}

CheckLine note_check_line(std::string_view what, std::string_view detail) {
  return CheckLine{std::string(what), std::string(detail), std::string(), CheckStatus::note};
}

void push_check_line(CheckReport& report, CheckLine line) { report.push_back(std::move(line)); }

// Only a failed line makes a report fail: notes are let through, and an empty report passes
// because none_of is true for an empty range.
bool report_passes(const CheckReport& report) {
  return std::none_of(report.begin(), report.end(),
                      [](const CheckLine& line) { return line.status == CheckStatus::fail; });
}

std::string_view printed_status_word(CheckStatus status) {
  switch (status) {
    case CheckStatus::pass: return PRINTED_PASS;
    case CheckStatus::fail: return PRINTED_FAIL;
    // Leaves the switch for the return below, which also gives the note word to a value that none
    // of the cases names.
    case CheckStatus::note: break;
  }
  return PRINTED_NOTE;
}

std::string_view stored_status_word(CheckStatus status) {
  switch (status) {
    case CheckStatus::pass: return STORED_PASS;
    case CheckStatus::fail: return STORED_FAIL;
    case CheckStatus::note: break;
  }
  return STORED_NOTE;
}

}  // namespace korvex_tooling::conformance
