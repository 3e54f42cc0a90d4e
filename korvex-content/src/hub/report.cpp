// Reading and writing compatibility report lines through their record
// declaration.
#include "korvex/content/hub/report.hpp"

#include "korvex/content/hub/report_record.hpp"
#include "korvex/records/record/json.hpp"

namespace korvex_content::hub {

namespace record = korvex_records::record;

korvex::Result<Report, record::Error> Report::from_json(std::string_view line) {
  return record::from_json<Report>(line);
}

std::string report_to_json(const Report& report) { return record::to_json(report).value(); }

}  // namespace korvex_content::hub
