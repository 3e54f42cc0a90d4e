// A folder's entries listed without following links, each file read whole.
#include "korvex/testing/folder_tree.hpp"

#include <fstream>
#include <iterator>
#include <system_error>

namespace korvex_testing {

namespace fs = std::filesystem;

// Keys are paths relative to `folder`. One that can't be opened gives an empty map, the same as an
// empty folder does.
std::map<std::string, std::string> folder_tree(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  std::error_code error;
  for (auto entry = fs::recursive_directory_iterator(folder, error); entry != fs::recursive_directory_iterator();
       entry.increment(error)) {
    const std::u8string relative = entry->path().lexically_relative(folder).u8string();
    const std::string name(relative.begin(), relative.end());
    // Must come first: is_directory and is_regular_file follow links, so a link to a folder would
    // otherwise be listed as "<dir>" and one to a file with its target's content.
    if (entry->is_symlink()) {
      entries[name] = "<link>";
    } else if (entry->is_directory()) {
      entries[name] = "<dir>";
    } else if (entry->is_regular_file()) {
      std::ifstream in(entry->path(), std::ios::binary);
      entries[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
      entries[name] = "<special>";
    }
  }
  return entries;
}

}  // namespace korvex_testing
