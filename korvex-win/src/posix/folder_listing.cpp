// Linux: a folder listed with readdir, each entry described by fstatat
// without following links.
#include "korvex/win/folder_listing.hpp"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "korvex/win/fail.hpp"
#include "platform.hpp"

namespace korvex_win::files {

namespace {

// Closes the listing when it goes.
struct Listing {
  DIR* dir;
  ~Listing() { ::closedir(dir); }
};

// Links are recognised only because the mode comes from a call that doesn't follow them.
EntryKind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::other;
}

}  // namespace

korvex::Result<void, std::string> list_folder(const std::filesystem::path& folder,
                                              const std::function<void(const FolderEntry&)>& take) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return fail(platform::os_error_text(errno));
  const Listing open{dir};
  // The descriptor belongs to dir: closedir closes it, and nothing else may.
  const int fd = ::dirfd(dir);
  // One entry is reused for the whole listing, so take must copy what it wants to keep.
  FolderEntry entry;
  while (const dirent* found = ::readdir(dir)) {
    const char* name = found->d_name;
    // Skips exactly "." and ".."; names such as ".git" or "..." are listed.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    struct stat described {};
    // An entry removed since readdir returned it can't be described; it is left out and the
    // listing goes on.
    if (::fstatat(fd, name, &described, AT_SYMLINK_NOFOLLOW) != 0) continue;
    entry.name = name;
    entry.kind = kind_of(described.st_mode);
    entry.size = entry.kind == EntryKind::file ? static_cast<std::uint64_t>(described.st_size) : 0;
    take(entry);
  }
  return korvex::ok();
}

}  // namespace korvex_win::files
