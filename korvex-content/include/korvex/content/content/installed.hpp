// `installed.toml`: which packages are installed on this PC and what each one
// put where. Every content operation reads it whole, changes the list in memory
// and writes it whole again. Keys the records don't know are passed over and
// dropped by the next write.
//
//   auto record = Record::from_toml(text);     // a failure counts as an empty list
//   std::string text = Record{list}.to_toml();
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/record/error.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

// One installed package. Item keys are a kind word, a colon and a name
// ("router:yard"); content digests are "sha256:" and 64 lower-case hex digits.
// Neither is checked while reading.
struct Installed {
  std::string id;  // with two entries of one id, the first counts
  std::string name;
  std::string version;
  std::string author;
  std::string from;                          // the package file it was installed from
  std::vector<std::string> items;            // item keys of what this install put in place
  std::vector<std::string> needs;            // item keys of what it needs from elsewhere
  std::map<std::string, std::string> files;  // full path as text -> content digest
  bool pinned = false;
  bool operator==(const Installed&) const = default;
};

// The whole file: the installed packages in the order they were installed.
struct Record {
  std::vector<Installed> package;
  bool operator==(const Record&) const = default;

  // Reads the whole text; the error carries its place, key path and the text.
  static korvex::Result<Record, korvex_records::record::Error> from_toml(std::string_view text);
  // The text of `installed.toml`: `package = []` for no entries, else one
  // `[[package]]` table per entry with its keys in order, `files` as a table of
  // its own (even when empty) and `pinned` only when true.
  std::string to_toml() const;
};

}  // namespace korvex_content::content
