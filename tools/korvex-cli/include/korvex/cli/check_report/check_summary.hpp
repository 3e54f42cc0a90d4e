// A check report's verdict as one summary text, the line its printed form
// closes with and the form a router proposal carries: "PASS (3 ok, 0 failed)",
// "FAIL (2 ok, 1 failed)". Notes count in neither number.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "korvex/cli/check_report/check_report.hpp"

namespace korvex_cli {

inline constexpr std::string_view CHECK_SUMMARY = "{} ({} ok, {} failed)";

struct CheckCounts {
  std::size_t ok = 0;
  std::size_t failed = 0;
};

// The report's Ok and Fail lines.
CheckCounts check_counts(const CheckReport& report);

// "PASS" when no line failed, else "FAIL", with the two counts.
std::string check_summary_text(CheckCounts counts);

}  // namespace korvex_cli
