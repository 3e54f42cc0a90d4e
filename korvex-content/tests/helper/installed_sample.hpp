// The records the installed.toml crash test and its second process share:
// package i has the id "p{i}" and a few hundred files, so that one rewrite
// of the record takes a while.
#pragma once

#include <string>
#include <vector>

#include "korvex/content/content/installed_packages.hpp"

namespace korvex_content::testing {

inline std::vector<content::Installed> sample_entries(int count) {
  std::vector<content::Installed> entries;
  for (int i = 0; i < count; ++i) {
    content::Installed entry{.id = "p" + std::to_string(i), .name = "P", .version = "1", .items = {"addon:a"}};
    for (int f = 0; f < 300; ++f) {
      entry.files["/addons/p" + std::to_string(i) + "/file" + std::to_string(f) + ".lua"] =
          "sha256:" + std::string(64, "0123456789abcdef"[f % 16]);
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace korvex_content::testing
