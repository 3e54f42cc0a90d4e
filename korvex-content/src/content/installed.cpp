// Reading and writing `installed.toml` through its record declaration.
#include "korvex/content/content/installed.hpp"

#include "korvex/content/content/installed_record.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_content::content {

namespace record = korvex_records::record;

// A refused text comes back as an error: read_installed_to_change reports it on one line with the
// path, while read_installed gives an empty list.
korvex::Result<Record, record::Error> Record::from_toml(std::string_view text) {
  return record::from_toml<Record>(text, {record::KeyOrder::document});
}

// The size isn't checked here: write_installed_text holds the text to INSTALLED_CAP before it
// makes a folder or writes.
std::string Record::to_toml() const { return record::to_toml(*this).value(); }

}  // namespace korvex_content::content
