// Windows: a regular file read piece by piece. A folder doesn't open without
// backup semantics; a device or a pipe is told by its name before it is
// opened, and by its type after, and refused before anything is read.
#include "korvex/platform/files/file_pieces.hpp"

#include <algorithm>

#include "korvex/platform/fail.hpp"
#include "files/file_calls.hpp"
#include "files/win/long_path.hpp"
#include "system/win/windows.hpp"

namespace korvex_platform::files {

namespace {

// Closes the handle when it goes.
struct Handle {
  HANDLE handle;
  ~Handle() { ::CloseHandle(handle); }
};

}  // namespace

korvex::Result<void, std::string> read_pieces(const std::filesystem::path& path, std::span<char> buffer,
                                              const std::function<void(std::string_view)>& take) {
  if (platform::names_a_device(path)) return fail(std::string(NOT_A_REGULAR_FILE));
  HANDLE file = ::CreateFileW(platform::long_path(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(platform::os_error_text(::GetLastError()));
  const Handle open{file};
  if (::GetFileType(file) != FILE_TYPE_DISK) return fail(std::string(NOT_A_REGULAR_FILE));
  const DWORD most = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  for (;;) {
    DWORD done = 0;
    if (!::ReadFile(file, buffer.data(), most, &done, nullptr)) return fail(platform::os_error_text(::GetLastError()));
    if (done == 0) return korvex::ok();
    take(std::string_view(buffer.data(), done));
  }
}

}  // namespace korvex_platform::files
