// Reading `releases.toml` through its record declaration, and its one layout.
#include "korvex/content/publish/releases.hpp"

#include "korvex/content/publish/releases_record.hpp"
#include "korvex/records/record/toml.hpp"
#include "korvex/records/toml/write.hpp"

namespace korvex_content::publish {

namespace record = korvex_records::record;

korvex::Result<Releases, record::Error> parse_releases(std::string_view text) {
  return record::from_toml<Releases>(text);
}

std::string releases_text(const Releases& releases) {
  using korvex_records::toml::format_string;
  std::string out = "sequence = " + std::to_string(releases.sequence) + "\n";
  if (releases.release.empty()) return out + "release = []\n";
  for (const Release& r : releases.release) {
    out += "\n[[release]]\n";
    out += "version = " + format_string(r.version) + "\n";
    out += "file = " + format_string(r.file) + "\n";
    out += "sha256 = " + format_string(r.sha256) + "\n";
    out += "size = " + std::to_string(r.size) + "\n";
    out += "notes = " + format_string(r.notes) + "\n";
    if (!r.setup.empty()) out += "setup = " + format_string(r.setup) + "\n";
  }
  return out;
}

}  // namespace korvex_content::publish
