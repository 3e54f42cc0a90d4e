// `package.toml`, the description every package carries: who made it, what it
// is and which routers it needs beyond its own. Read when a package is opened,
// written when one is made; nothing but the `package` table may stand in it.
//
//   auto described = PackageToml::from_toml(text);   // the caller writes "package.toml: {}"
//   std::string member = package_toml.to_toml();
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "korvex/records/record/error.hpp"
#include "korvex/result.hpp"

namespace korvex_content::content {

// The `package` table. An empty optional text and an absent one are the same
// value, so the writer leaves out what is empty.
struct PackageInfo {
  std::string id;  // read as written; the package check judges its form
  std::string name;
  std::string version;
  std::string author;
  std::string description;
  std::vector<std::string> requires_routers;  // the `requires` key
  bool operator==(const PackageInfo&) const = default;
};

struct PackageToml {
  PackageInfo package;
  bool operator==(const PackageToml&) const = default;

  // Reads the whole text; the error carries its place, key path and the text.
  static korvex::Result<PackageToml, korvex_records::record::Error> from_toml(std::string_view text);
  // The text of `package.toml`: one `[package]` section, its keys in order,
  // `author`, `description` and `requires` only when not empty.
  std::string to_toml() const;
};

}  // namespace korvex_content::content
