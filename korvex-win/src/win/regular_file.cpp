// Windows: a plain file opened with FILE_FLAG_OPEN_REPARSE_POINT, so that a
// symbolic link or junction at the name is opened itself rather than what it
// names, and judged on the handle: a name surrogate is a link, a folder or
// anything that isn't a disk file (a device such as CON, a pipe) isn't plain.
// Another kind of reparse point (a cloud placeholder, a deduplicated file)
// stands for its own data, so it is opened again the usual way to read that.
#include "korvex/win/regular_file.hpp"

#include <utility>

#include "bounded_buffer.hpp"
#include "platform.hpp"
#include "win/windows.hpp"

namespace korvex_win::files {

namespace {

struct Handle {
  HANDLE handle;
  ~Handle() {
    if (handle != INVALID_HANDLE_VALUE) ::CloseHandle(handle);
  }
};

korvex::Err<RegularFileFailure> refused(Refusal refusal, std::string text = {}) {
  return korvex::Err<RegularFileFailure>{RegularFileFailure{refusal, std::move(text)}};
}

korvex::Err<RegularFileFailure> system_failure(DWORD error) {
  return refused(Refusal::failed, platform::os_error_text(error));
}

HANDLE open_file(const std::filesystem::path& path, DWORD flags) {
  return ::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | flags, nullptr);
}

}  // namespace

korvex::Result<std::string, RegularFileFailure> read_regular_file(const std::filesystem::path& path,
                                                                  std::uint64_t most) {
  Handle file{open_file(path, FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS)};
  if (file.handle == INVALID_HANDLE_VALUE) return system_failure(::GetLastError());
  if (::GetFileType(file.handle) != FILE_TYPE_DISK) return refused(Refusal::not_plain);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!::GetFileInformationByHandleEx(file.handle, FileAttributeTagInfo, &tag, sizeof tag)) {
    return system_failure(::GetLastError());
  }
  const bool reparse = (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  if (reparse && IsReparseTagNameSurrogate(tag.ReparseTag)) return refused(Refusal::link);
  if ((tag.FileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0) {
    return refused(Refusal::not_plain);
  }
  if (reparse) {
    Handle data{open_file(path, 0)};
    if (data.handle == INVALID_HANDLE_VALUE) return system_failure(::GetLastError());
    std::swap(file.handle, data.handle);
    if (::GetFileType(file.handle) != FILE_TYPE_DISK) return refused(Refusal::not_plain);
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.handle, &size)) return system_failure(::GetLastError());
  if (size.QuadPart < 0 || static_cast<std::uint64_t>(size.QuadPart) > most) return refused(Refusal::too_big);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(size.QuadPart));
  char piece[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.handle, piece, sizeof piece, &got, nullptr)) return system_failure(::GetLastError());
    if (got == 0) break;
    if (got > most - bytes.size()) return refused(Refusal::too_big);
    reserve_within(bytes, got, most);
    bytes.append(piece, got);
  }
  return bytes;
}

}  // namespace korvex_win::files
