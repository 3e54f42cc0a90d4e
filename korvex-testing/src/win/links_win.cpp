// Windows: a link to a folder is a junction (a mount point reparse point,
// which needs no privilege), a link to a file a symbolic link (which needs
// developer mode or the privilege). Wine 8 makes neither: it refuses to set
// reparse points and answers symbolic links with a success that makes
// nothing, which is told apart by looking at what stands there afterwards.
#include "korvex/testing/links.hpp"

#include <windows.h>
#include <winioctl.h>

#include <cstring>
#include <string>
#include <vector>

namespace korvex_testing {

namespace {

std::string failure(const std::filesystem::path& link, const char* what, DWORD error) {
  return link.string() + ": " + what + " failed (Windows error " + std::to_string(error) + ")";
}

bool is_reparse_point(const std::filesystem::path& link) {
  const DWORD attributes = ::GetFileAttributesW(link.wstring().c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

}  // namespace

korvex::Result<void, std::string> folder_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  if (!::CreateDirectoryW(link.wstring().c_str(), nullptr)) {
    return korvex::Err{failure(link, "CreateDirectoryW", ::GetLastError())};
  }
  HANDLE folder = ::CreateFileW(link.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::RemoveDirectoryW(link.wstring().c_str());
    return korvex::Err{failure(link, "opening the junction", error)};
  }
  // The mount point's reparse data: the target in the NT form "\??\C:\..."
  // (the substitute name) and as shown (the print name), each ended by a NUL.
  const std::wstring substitute = L"\\??\\" + target.wstring();
  const std::wstring shown = target.wstring();
  const std::size_t names = (substitute.size() + 1 + shown.size() + 1) * sizeof(wchar_t);
  std::vector<unsigned char> data(8 + 8 + names, 0);
  const auto put16 = [&](std::size_t at, std::size_t value) {
    const WORD word = static_cast<WORD>(value);
    std::memcpy(data.data() + at, &word, sizeof word);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(data.data(), &tag, sizeof tag);
  put16(4, 8 + names);                                   // the data after the header
  put16(8, 0);                                           // substitute name: offset
  put16(10, substitute.size() * sizeof(wchar_t));        // and length
  put16(12, (substitute.size() + 1) * sizeof(wchar_t));  // print name: offset
  put16(14, shown.size() * sizeof(wchar_t));             // and length
  std::memcpy(data.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
  std::memcpy(data.data() + 16 + (substitute.size() + 1) * sizeof(wchar_t), shown.c_str(),
              shown.size() * sizeof(wchar_t));
  DWORD done = 0;
  const BOOL set = ::DeviceIoControl(folder, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()),
                                     nullptr, 0, &done, nullptr);
  const DWORD error = ::GetLastError();
  ::CloseHandle(folder);
  if (!set) {
    ::RemoveDirectoryW(link.wstring().c_str());
    return korvex::Err{failure(link, "FSCTL_SET_REPARSE_POINT", error)};
  }
  return korvex::ok();
}

korvex::Result<void, std::string> file_link(const std::filesystem::path& link, const std::filesystem::path& target) {
  constexpr DWORD UNPRIVILEGED = 0x2;  // SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE
  if (!::CreateSymbolicLinkW(link.wstring().c_str(), target.wstring().c_str(), UNPRIVILEGED)) {
    return korvex::Err{failure(link, "CreateSymbolicLinkW", ::GetLastError())};
  }
  if (!is_reparse_point(link)) return korvex::Err{link.string() + ": CreateSymbolicLinkW made no link"};
  return korvex::ok();
}

}  // namespace korvex_testing
