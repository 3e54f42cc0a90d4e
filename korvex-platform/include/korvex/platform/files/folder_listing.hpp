// One level of a folder as the system lists it, links never followed: each
// entry's name, whether it is a file, a folder or a link (a symbolic link, or
// on Windows a junction or any reparse point that stands for another name),
// and a file's size as the listing reports it. Walks over game folders and
// other trees of outside files build on it; the folder is listed through a
// ConfinedFolder (confined_folder.hpp), whose walks give entries of the same
// kinds.
//
//   auto listed = files::list_folder(folder, [&](const files::FolderEntry& entry) {
//     if (entry.kind == files::EntryKind::folder) stack.push_back(folder / entry.name);
//   });
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "korvex/result.hpp"

namespace korvex_platform::files {

enum class EntryKind : std::uint8_t {
  file = 0,    // a regular file
  folder = 1,  // a folder that is no link
  link = 2,    // a symbolic link or junction: never followed
  other = 3,   // a device, pipe, socket and the like
  none = 4,    // nothing stands at the name (a ConfinedFolder's look at one name; never listed)
};

struct FolderEntry {
  std::filesystem::path name;  // the entry's own name, never "." or ".."
  EntryKind kind = EntryKind::other;
  std::uint64_t size = 0;  // files only
};

// Hands every entry of `folder` to `take`, in listing order; an entry the
// system can't describe is skipped. The error is the system's text when the
// folder can't be listed at all ("{message} (os error N)").
korvex::Result<void, std::string> list_folder(const std::filesystem::path& folder,
                                              const std::function<void(const FolderEntry&)>& take);

}  // namespace korvex_platform::files
