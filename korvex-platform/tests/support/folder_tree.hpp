// What the tests of the files area plant and compare: a file written with
// its folders, and every entry below a folder as it is, links never followed
// ("<link>", so a test sees one replaced as well as what lies behind it),
// pipes and devices never read ("<special>").
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "korvex/platform/files/files.hpp"

namespace korvex_platform::testing {

inline void write(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::map<std::string, std::string> tree(const std::filesystem::path& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (auto entry = fs::recursive_directory_iterator(folder); entry != fs::recursive_directory_iterator(); ++entry) {
    const std::string name = korvex_platform::files::utf8_from_path(entry->path().lexically_relative(folder));
    if (entry->is_symlink()) {
      entries[name] = "<link>";
    } else if (entry->is_directory()) {
      entries[name] = "<dir>";
    } else if (entry->is_regular_file()) {
      entries[name] = *korvex_platform::files::read_whole(entry->path());
    } else {
      entries[name] = "<special>";
    }
  }
  return entries;
}

}  // namespace korvex_platform::testing
