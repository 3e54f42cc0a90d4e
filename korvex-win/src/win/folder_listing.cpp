// Windows: a folder listed with FindFirstFileExW. A reparse point whose tag
// marks it as a name surrogate (symbolic links, junctions, mount points) is a
// link; other reparse points (cloud placeholders, deduplicated files) are
// what their attributes say.
#include "korvex/win/folder_listing.hpp"

#include "korvex/win/fail.hpp"
#include "platform.hpp"
#include "win/windows.hpp"

namespace korvex_win::files {

namespace {

// Closes the search when it goes.
struct Search {
  HANDLE handle;
  ~Search() { ::FindClose(handle); }
};

EntryKind kind_of(const WIN32_FIND_DATAW& found) {
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(found.dwReserved0))
    return EntryKind::link;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return EntryKind::folder;
  if ((found.dwFileAttributes & FILE_ATTRIBUTE_DEVICE) != 0) return EntryKind::other;
  return EntryKind::file;
}

}  // namespace

korvex::Result<void, std::string> list_folder(const std::filesystem::path& folder,
                                              const std::function<void(const FolderEntry&)>& take) {
  const std::wstring pattern = (folder / L"*").wstring();
  WIN32_FIND_DATAW found{};
  HANDLE handle = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND) return korvex::ok();  // an empty drive root has no "." entry
    return fail(platform::os_error_text(error));
  }
  const Search open{handle};
  FolderEntry entry;
  do {
    const wchar_t* name = found.cFileName;
    if (name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'))) continue;
    entry.name = name;
    entry.kind = kind_of(found);
    entry.size = entry.kind == EntryKind::file
                     ? (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow
                     : 0;
    take(entry);
  } while (::FindNextFileW(handle, &found));
  return korvex::ok();
}

}  // namespace korvex_win::files
