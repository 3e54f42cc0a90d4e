// compat.jsonl may be cut short or edited: reading any line ends in a report
// or an error, and a report that reads is written to a line that reads back as
// the same report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "korvex/content/hub/report.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using korvex_content::hub::Report;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = Report::from_json(text);
  if (!read) {
    (void)read.error().render();
    return 0;
  }
  auto again = Report::from_json(korvex_content::hub::report_to_json(*read));
  if (!again || *again != *read) std::abort();
  return 0;
}
