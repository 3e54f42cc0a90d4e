// A router manifest from TOML text: read as a record, then validated; the
// record's error or the joined problems, each with its line, come back as
// one text.
#include <string>

#include "korvex/core/manifest/load.hpp"
#include "korvex/core/manifest/records_record.hpp"
#include "korvex/core/manifest/validate.hpp"
#include "korvex/records/record/toml.hpp"

namespace korvex_core::manifest {

namespace record = korvex_records::record;

korvex::Result<RouterManifest, record::Error> RouterManifest::from_toml(std::string_view text) {
  return record::from_toml<RouterManifest>(text);
}

korvex::Result<RouterManifest, std::string> parse_router_manifest(std::string_view text) {
  auto manifest = RouterManifest::from_toml(text);
  if (!manifest) return korvex::Err{manifest.error().render()};
  auto problems = manifest_problems(*manifest);
  if (!problems.empty()) return korvex::Err{problems_with_lines(problems, text)};
  return std::move(*manifest);
}

}  // namespace korvex_core::manifest
