// SharedMemory on Windows: named file mappings backed by the paging file.
#include <windows.h>

#include <string>

#include "korvex/base/system.hpp"
#include "korvex/base/wide.hpp"
#include "korvex/protocol/shm.hpp"

namespace korvex_protocol {
namespace {

ProtocolError windows_error(const char* call, DWORD code) {
  const std::uint32_t hresult = korvex_base::system::hresult_from_win32(code);
  return protocol_error::Windows{call, SystemError{hresult, korvex_base::system::hresult_text(hresult)}};
}

HANDLE as_handle(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

korvex::Result<SharedMemory, ProtocolError> SharedMemory::create(std::string_view name, std::uint64_t size) {
  const std::wstring wide = korvex_base::utf16::to_wide(name);
  // The system call stops at the first NUL, so without this check a name with "a", NUL, "b" would
  // silently mean the object "a".
  if (name.find('\0') != std::string_view::npos) return fail(windows_error("CreateFileMappingW", ERROR_INVALID_NAME));
  // The 64-bit size is passed as two halves: 0x100000010 becomes 1 and 0x10.
  HANDLE handle = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                     static_cast<DWORD>(size & 0xFFFFFFFFu), wide.c_str());
  if (handle == nullptr) return fail(windows_error("CreateFileMappingW", GetLastError()));
  // For a name already in use the call still succeeds and returns a handle to the existing object;
  // only the last error tells. That handle has to be closed, and no other system call may come
  // before this check.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(handle);
    return fail(protocol_error::AlreadyExists{std::string(name)});
  }
  return map(reinterpret_cast<std::intptr_t>(handle), name, size, true);
}

korvex::Result<SharedMemory, ProtocolError> SharedMemory::open(std::string_view name) {
  const std::wstring wide = korvex_base::utf16::to_wide(name);
  if (name.find('\0') != std::string_view::npos) return fail(windows_error("OpenFileMappingW", ERROR_INVALID_NAME));
  HANDLE handle = OpenFileMappingW(FILE_MAP_ALL_ACCESS, FALSE, wide.c_str());
  if (handle == nullptr) {
    const DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return fail(protocol_error::NotFound{std::string(name)});
    return fail(windows_error("OpenFileMappingW", code));
  }
  // The opener does not know the size; 0 makes map() take the whole mapping and find out its
  // extent.
  return map(reinterpret_cast<std::intptr_t>(handle), name, 0, false);
}

// Takes over the handle: it is closed here when mapping fails, otherwise the returned SharedMemory
// owns it.
korvex::Result<SharedMemory, ProtocolError> SharedMemory::map(std::intptr_t handle_value, std::string_view name,
                                                              std::uint64_t size, bool creator) {
  HANDLE handle = as_handle(handle_value);
  void* view = MapViewOfFile(handle, FILE_MAP_ALL_ACCESS, 0, 0, static_cast<SIZE_T>(size));
  if (view == nullptr) {
    // Saved first, because CloseHandle may replace the last error.
    const DWORD code = GetLastError();
    CloseHandle(handle);
    return fail(windows_error("MapViewOfFile", code));
  }
  if (size == 0) {
    MEMORY_BASIC_INFORMATION info{};
    // The region is measured in whole pages, so an opener can see more than the creator asked for:
    // with 4 KiB pages, a mapping created with 100 bytes reports 4096 here.
    size = VirtualQuery(view, &info, sizeof info) != 0 ? static_cast<std::uint64_t>(info.RegionSize) : 0;
  }
  return SharedMemory(std::string(name), handle_value, static_cast<std::uint8_t*>(view), size, creator);
}

// Releases view and handle independently and resets both, so a second call does nothing. The
// system keeps the named memory until the last handle and view in any process are gone.
void SharedMemory::close() noexcept {
  if (view_ != nullptr) UnmapViewOfFile(view_);
  if (handle_ != NO_HANDLE) CloseHandle(as_handle(handle_));
  view_ = nullptr;
  size_ = 0;
  handle_ = NO_HANDLE;
  creator_ = false;
  broken_ = false;
}

}  // namespace korvex_protocol
