// The release feed `releases.toml`: which releases of Korvex exist and where
// their downloads lie (beside the feed). Read with the record framework's
// rules (unknown keys refused, keys taken in byte order, the first missing
// required key named), written in one fixed layout that reads back the same.
//
//   auto feed = publish::parse_releases(text);        // Result<Releases, record::Error>
//   std::string text = publish::releases_text(*feed);
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/result.hpp"

namespace korvex_records::record {
struct Error;
}

namespace korvex_content::publish {

inline constexpr std::string_view RELEASES_FILE = "releases.toml";

// The largest release feed read or signed, as the feed's cap (4 MiB): a
// release takes some 300 bytes of it, so more than ten thousand releases.
inline constexpr std::uint64_t RELEASES_CAP = std::uint64_t{4} << 20;

// One [[release]] table.
struct Release {
  std::string version;
  std::string file;    // "Korvex-{version}.zip"
  std::string sha256;  // of the zip, 64 lower-case hex digits
  std::uint64_t size = 0;
  std::string notes;
  std::string setup;  // "Korvex-Setup-{version}.exe"; empty: no installer
  bool operator==(const Release&) const = default;
};

struct Releases {
  std::uint64_t sequence = 0;
  std::vector<Release> release;  // oldest first
  bool operator==(const Releases&) const = default;
};

korvex::Result<Releases, korvex_records::record::Error> parse_releases(std::string_view text);

// "sequence = N", then "release = []" or one [[release]] table per entry
// after an empty line (`notes` always, `setup` only when not empty).
std::string releases_text(const Releases& releases);

}  // namespace korvex_content::publish
