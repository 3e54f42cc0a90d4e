// Reading and writing `package.toml` through its record declaration.
#include "korvex/content/content/package_toml.hpp"

#include "korvex/content/content/package_toml_record.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_content::content {

namespace record = korvex_records::record;

// Turns package text into a PackageToml and back through the shared record functions, a failed
// parse going back to the caller as an error.
korvex::Result<PackageToml, record::Error> PackageToml::from_toml(std::string_view text) {
  return record::from_toml<PackageToml>(text, {record::KeyOrder::document});
}

// The result is unwrapped here, so callers receive plain text.
std::string PackageToml::to_toml() const { return record::to_toml(*this).value(); }

}  // namespace korvex_content::content
