// Reading and writing a hub's `index.toml` through its record declaration.
#include "korvex/content/hub/index.hpp"

#include "korvex/content/hub/index_record.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_content::hub {

namespace record = korvex_records::record;

korvex::Result<HubIndex, record::Error> HubIndex::from_toml(std::string_view text) {
  return record::from_toml<HubIndex>(text, {record::KeyOrder::document});
}

std::string HubIndex::to_toml() const { return record::to_toml(*this).value(); }

}  // namespace korvex_content::hub
