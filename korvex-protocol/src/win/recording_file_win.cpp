// Windows: the recording's files: written, truncated, flushed and replaced
// through file handles, and read whole.
#include <windows.h>

#include <algorithm>
#include <new>

#include "../recording_file.hpp"
#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"

namespace korvex_protocol::recording_file {

namespace {

korvex::Err<std::string> os_error(DWORD code) {
  return korvex::Err<std::string>{korvex_base::system::win32_error_text(code)};
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

korvex::Result<OutputFile, OutputFile::CreateFailure> OutputFile::create_new(const std::string& path) {
  // CREATE_NEW makes the existence check and the creation one step. Others may open the file for
  // reading meanwhile, but not for writing or deleting.
  const HANDLE file = CreateFileW(korvex_base::utf16::to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Fetched before anything else runs, since a later system call may overwrite it.
    const DWORD error = GetLastError();
    return korvex::Err{CreateFailure{error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS,
                                     korvex_base::system::win32_error_text(error)}};
  }
  return OutputFile(reinterpret_cast<std::intptr_t>(file));
}

// On failure the pieces already written stay in the file; truncate can cut them off again.
Status OutputFile::write(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // WriteFile takes a 32-bit count, so large spans go out in pieces of at most 1 GiB: 2.5 GiB
    // takes writes of 1, 1 and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(as_handle(handle_), bytes.data() + done, chunk, &written, nullptr)) {
      return os_error(GetLastError());
    }
    // Success without progress would loop forever, and it leaves no error code to fetch, so one is
    // chosen here.
    if (written == 0) return os_error(ERROR_WRITE_FAULT);
    done += written;
  }
  return korvex::ok();
}

Status OutputFile::truncate(std::uint64_t length) {
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(length);
  // SetEndOfFile cuts at the file pointer, so the pointer moves first. It also stays there, which
  // is where the next write continues.
  if (!SetFilePointerEx(as_handle(handle_), at, nullptr, FILE_BEGIN) || !SetEndOfFile(as_handle(handle_))) {
    return os_error(GetLastError());
  }
  return korvex::ok();
}

Status OutputFile::sync() {
  if (!FlushFileBuffers(as_handle(handle_))) return os_error(GetLastError());
  return korvex::ok();
}

// May be called repeatedly: the destructor and the move assignment both come through here, and
// CLOSED marks that nothing is left to release.
void OutputFile::close() noexcept {
  if (handle_ == CLOSED) return;
  CloseHandle(as_handle(handle_));
  handle_ = CLOSED;
}

Status replace(const std::string& from, const std::string& to) {
  // Copying is not allowed as a fallback, so a move to another volume fails. An OutputFile still
  // open on `from` blocks the move, because create_new does not share deletion; close it first.
  if (!MoveFileExW(korvex_base::utf16::to_wide(from).c_str(), korvex_base::utf16::to_wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return os_error(GetLastError());
  }
  return korvex::ok();
}

void remove(const std::string& path) noexcept { DeleteFileW(korvex_base::utf16::to_wide(path).c_str()); }

korvex::Result<std::vector<std::uint8_t>, std::string> read_all(const std::string& path) {
  // Sharing write access is what lets a recording be read while its OutputFile is still open.
  const HANDLE file =
      CreateFileW(korvex_base::utf16::to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return os_error(GetLastError());
  std::vector<std::uint8_t> bytes;
  DWORD error = 0;
  // The raw handle has no owner, so running out of memory becomes an error code and control still
  // reaches CloseHandle.
  try {
    LARGE_INTEGER size{};
    // The size only reserves memory. The loop reads until ReadFile returns zero bytes, so a wrong
    // or failed size query does not change the result.
    if (GetFileSizeEx(file, &size) && size.QuadPart > 0) bytes.reserve(static_cast<std::size_t>(size.QuadPart));
    std::uint8_t chunk[65536];
    for (;;) {
      DWORD n = 0;
      if (!ReadFile(file, chunk, sizeof chunk, &n, nullptr)) {
        error = GetLastError();
        break;
      }
      if (n == 0) break;
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
  } catch (const std::bad_alloc&) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  CloseHandle(file);
  if (error != 0) return os_error(error);
  return bytes;
}

}  // namespace korvex_protocol::recording_file
