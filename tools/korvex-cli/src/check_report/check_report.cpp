// The check report's pass rule, its text and JSON forms, and the live-test
// answer turned into lines.
#include "korvex/cli/check_report/check_report.hpp"

#include "korvex/cli/check_report/check_summary.hpp"
#include "korvex/records/json/reader.hpp"
#include "korvex/records/json/writer.hpp"
#include "korvex/records/text_format.hpp"

namespace korvex_cli {

namespace {

namespace json = korvex_records::json;
namespace conformance = korvex_tooling::conformance;
using korvex_records::format;

// A status word shorter than four characters is padded on the right so the texts after it line up;
// a longer one isn't cut.
constexpr std::string_view LINE = "{:<4} {}";
// Five spaces match the four-wide status word and the space after it in LINE, so the fix stands
// under the line's own text.
constexpr std::string_view FIX_LINE = "     fix: {}\n";
constexpr std::string_view LIVE_WHAT = "live: {}";

std::string_view word_of(CheckStatus status) { return conformance::stored_status_word(status); }

// The text of a JSON member when it is a string, else empty.
std::string text_member(const json::Value& element, std::string_view key) {
  // find is called only on an object, since an element of the answer can be any kind of JSON
  // value.
  const json::Value* member = element.is_object() ? element.find(key) : nullptr;
  return member != nullptr && member->kind == json::Kind::string ? member->text : std::string();
}

}  // namespace

bool all_checks_passed(const CheckReport& report) { return conformance::report_passes(report); }

// With what `a`, detail `b` and fix `c`, the result is the status word, then `a: b`, then `fix: c`
// on a second line. An empty detail drops the colon too, and an empty fix drops its whole line.
std::string check_line_text(const CheckLine& line) {
  std::string text = format(LINE, word_of(line.status), line.what);
  if (!line.detail.empty()) text += ": " + line.detail;
  text += "\n";
  if (!line.fix.empty()) text += format(FIX_LINE, line.fix);
  return text;
}

std::string check_report_text(const CheckReport& report) {
  std::string text;
  for (const CheckLine& line : report) text += check_line_text(line);
  return text + check_summary_text(check_counts(report)) + "\n";
}

// The layout is built by hand with the member names in alphabetical order. The fix is stored under
// "hint", and an empty detail or fix is still written, so each entry has the same four members.
std::string check_report_json(const CheckReport& report) {
  std::string text = "{\n  \"checks\": [";
  bool first = true;
  for (const CheckLine& line : report) {
    text += first ? "\n" : ",\n";
    first = false;
    text += "    {\n";
    // These are views into the line, which outlives the loop body that uses them.
    const std::pair<std::string_view, std::string_view> members[] = {
        {"detail", line.detail}, {"hint", line.fix}, {"status", word_of(line.status)}, {"what", line.what}};
    for (std::size_t i = 0; i < std::size(members); ++i) {
      text += "      ";
      json::append_string(text, members[i].first);
      text += ": ";
      json::append_string(text, members[i].second);
      text += i + 1 < std::size(members) ? ",\n" : "\n";
    }
    text += "    }";
  }
  // When `first` is still true the report had no lines, and the array closes at once as `[]`.
  text += first ? "],\n" : "\n  ],\n";
  text += all_checks_passed(report) ? "  \"pass\": true\n}\n" : "  \"pass\": false\n}\n";
  return text;
}

// The report is written before the verdict is returned, so a failed check still shows its lines.
// Here `json` is the flag and hides the namespace alias of the same name.
CommandResult print_check_report(const CheckReport& report, bool json, std::ostream& out) {
  out << (json ? check_report_json(report) : check_report_text(report));
  if (!all_checks_passed(report)) return failure(std::string(CHECK_FAILED));
  return korvex::ok();
}

CommandResult print_check_summary(const CheckReport& report, std::ostream& out) {
  out << check_summary_text(check_counts(report)) << "\n";
  if (!all_checks_passed(report)) return failure(std::string(CHECK_FAILED));
  return korvex::ok();
}

std::vector<CheckLine> live_check_lines(std::span<const json::Value> checks) {
  std::vector<CheckLine> lines;
  lines.reserve(checks.size());
  for (const json::Value& element : checks) {
    const json::Value* ok = element.is_object() ? element.find("ok") : nullptr;
    // Only a JSON true passes: a missing "ok", the string "true" or the number 1 counts as failed.
    const bool passed = ok != nullptr && ok->kind == json::Kind::boolean && ok->boolean;
    const std::string what = format(LIVE_WHAT, text_member(element, "what"));
    const std::string detail = text_member(element, "detail");
    // An element that isn't an object still gives a line, a failed one with no name or detail, so
    // the count of lines equals the count of elements.
    lines.push_back(passed ? conformance::passed_check_line(what, detail)
                           : conformance::check_line_with_fix(what, detail, LIVE_FIX));
  }
  return lines;
}

// An answer that doesn't parse, isn't an object or has no "checks" array gives no lines, the same
// result as an empty array.
std::vector<CheckLine> live_answer_lines(std::string_view answer) {
  auto parsed = json::parse(answer);
  if (!parsed || !parsed->is_object()) return {};
  const json::Value* checks = parsed->find("checks");
  if (checks == nullptr || !checks->is_array()) return {};
  return live_check_lines(checks->items);
}

}  // namespace korvex_cli
