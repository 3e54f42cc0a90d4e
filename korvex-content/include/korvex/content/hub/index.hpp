// A hub's `index.toml`: the packages a hub offers, one entry per published
// version. Read from text that a hub sends, so every value is only checked for
// its type here; the users of an entry judge its contents.
#pragma once

#include "korvex/records/record/error.hpp"
#include "korvex/result.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvex_content::hub {

// One entry of the index: one version of one package.
struct HubPackage {
  std::string id;  // entries are grouped by it, byte for byte
  std::string name;
  std::string version;
  std::string author;
  std::string key;         // the signer's public key, as in the package's signature
  std::string file;        // an address, an absolute path, or a name relative to the index
  std::string sha256;      // of the package file, 64 lower-case hex digits
  std::uint64_t size = 0;  // of the package file, in bytes
  std::string summary;
  std::string description;
  std::string added;                      // YYYY-MM-DD
  std::vector<std::string> routers;       // ids of the routers the package carries
  std::vector<std::string> games;         // lower-case executable names of their games
  std::vector<std::uint32_t> steam_apps;  // Steam app ids of their games
  bool operator==(const HubPackage&) const = default;
};

struct HubIndex {
  std::string name;
  std::uint64_t sequence = 0;  // the larger is the newer index
  // The addresses players fetch this index from (a hub that moved names its
  // old and new one), as `hub add --url` wrote them; none in an index that
  // names no address. Signed with the rest, so an index fetched from any other
  // address is known for another hub's.
  std::vector<std::string> locations;
  std::vector<HubPackage> package;  // in file order
  bool operator==(const HubIndex&) const = default;

  // Reads the text of an `index.toml`; the error carries its place, key path
  // and the text.
  static korvex::Result<HubIndex, korvex_records::record::Error> from_toml(std::string_view text);
  // The text of an `index.toml` as the hub folder tool keeps it: `name`,
  // `sequence` and `locations` (when not empty), then one `[[package]]` table
  // per entry with its keys in order;
  // `author`, `summary`, `description` and `added` always, `routers`, `games`
  // and `steam_apps` only when not empty.
  std::string to_toml() const;
};

}  // namespace korvex_content::hub
