// Listing a folder without throwing: errors end the listing.
#include "korvex/platform/files/folder_entries.hpp"

#include <system_error>

namespace korvex_platform::files {

std::vector<std::filesystem::path> folder_entries(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> entries;
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error);
  if (error) return entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) break;
    entries.push_back(it->path());
  }
  return entries;
}

}  // namespace korvex_platform::files
