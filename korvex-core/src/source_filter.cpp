// Which collision sources a filter admits (only the listed ones, or all but
// them) and its text for the user.
#include "korvex/core/source_filter.hpp"

#include <algorithm>

#include "korvex/records/text_rules.hpp"

namespace korvex_core {

bool SourceFilter::admits(std::string_view source) const {
  bool listed = std::find(names.begin(), names.end(), source) != names.end();
  return mode == Mode::only ? listed : !listed;
}

std::string collision_filter_text(const SourceFilter& filter) {
  if (filter.mode == SourceFilter::Mode::only) return "only " + korvex_records::text::join(filter.names, ", ");
  if (filter.names.empty()) return "every source";
  return "every source except " + korvex_records::text::join(filter.names, ", ");
}

}  // namespace korvex_core
