// A folder listed through a ConfinedFolder opened at it: the one listing
// code each system has (confined_folder.cpp in posix/ and win/) serves both.
#include "korvex/platform/files/folder_listing.hpp"

#include "korvex/platform/files/confined_folder.hpp"
#include "korvex/platform/fail.hpp"

namespace korvex_platform::files {

korvex::Result<void, std::string> list_folder(const std::filesystem::path& folder,
                                              const std::function<void(const FolderEntry&)>& take) {
  auto opened = ConfinedFolder::open_root(folder);
  if (!opened) return fail(std::move(opened).error().text);
  auto entries = opened->list();
  if (!entries) return fail(std::move(entries).error().text);
  for (const FolderEntry& entry : *entries) take(entry);
  return korvex::ok();
}

}  // namespace korvex_platform::files
