// conformance.toml comes with routers from elsewhere (a package, a work copy):
// any bytes must judge without a crash, a report judges Passed, Failed or
// Changed by its fingerprint and never anything else, and what reads must be
// written and read again to the same report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/tooling/conformance/report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvex_tooling::conformance;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto report = read_conformance_report(text);
  const ConformanceStatus status = judge_conformance_report(text, "", "0");
  if (!report) {
    if (status != ConformanceStatus{}) std::abort();
    return 0;
  }
  const bool current = report->files.empty() || report->files == "0";
  const ConformanceStatus::Kind want =
      !current ? ConformanceStatus::Changed : (report->pass ? ConformanceStatus::Passed : ConformanceStatus::Failed);
  if (status.kind != want || status.date != report->date) std::abort();
  auto written = conformance_report_text(*report);
  if (!written) return 0;  // a text the TOML writer refuses is an error, never a file
  const auto again = read_conformance_report(*written);
  if (!again || *again != *report) std::abort();
  return 0;
}
