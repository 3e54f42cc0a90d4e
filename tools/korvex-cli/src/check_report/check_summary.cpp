// The check report's summary text, as the report's printer and a router
// proposal both write it.
#include "korvex/cli/check_report/check_summary.hpp"

#include "korvex/records/text_format.hpp"

namespace korvex_cli {

namespace {

constexpr std::string_view PASS_WORD = "PASS";
constexpr std::string_view FAIL_WORD = "FAIL";

}  // namespace

CheckCounts check_counts(const CheckReport& report) {
  CheckCounts counts;
  for (const CheckLine& line : report) {
    counts.ok += line.status == CheckStatus::pass ? 1 : 0;
    counts.failed += line.status == CheckStatus::fail ? 1 : 0;
  }
  return counts;
}

std::string check_summary_text(CheckCounts counts) {
  return korvex_records::format(CHECK_SUMMARY, counts.failed == 0 ? PASS_WORD : FAIL_WORD, counts.ok, counts.failed);
}

}  // namespace korvex_cli
