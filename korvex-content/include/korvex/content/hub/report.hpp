// A compatibility report: how a game with a given router and build fared. Each
// report is one compact JSON object on its own line of `compat.jsonl`; a line
// that doesn't read is dropped by whoever reads the file.
//
//   auto report = Report::from_json(line);      // skip the line on failure
//   file += report_to_json(report) + "\n";
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "korvex/records/record/error.hpp"
#include "korvex/result.hpp"

namespace korvex_content::hub {

struct Report {
  std::string router;
  std::string router_version;
  std::string build;
  bool works = false;
  std::string detail;
  std::string korvex;    // the version of Korvex that made the report
  std::uint64_t at = 0;  // when, in seconds
  bool operator==(const Report&) const = default;

  // Reads one line: exactly one object, then only white space; `works` only
  // true or false, `at` only an integer in the u64 range; unknown members are
  // skipped, a known one given twice is refused.
  static korvex::Result<Report, korvex_records::record::Error> from_json(std::string_view line);
};

// One report as a compact JSON object, keys in the order of the record.
std::string report_to_json(const Report& report);

}  // namespace korvex_content::hub
