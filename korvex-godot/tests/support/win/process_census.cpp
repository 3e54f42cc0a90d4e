// Windows: threads from a Toolhelp snapshot; shared memory as the mapped
// views in the address space (MEM_MAPPED regions) and the process's handles.
#include "support/process_census.hpp"

#include <windows.h>
#include <tlhelp32.h>

namespace korvex_godot::testing {

std::size_t threads_running() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  std::size_t count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
    count += entry.th32OwnerProcessID == GetCurrentProcessId();
  CloseHandle(snapshot);
  return count;
}

std::size_t shared_objects_held() {
  std::size_t count = 0;
  MEMORY_BASIC_INFORMATION info{};
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;
       at = static_cast<const char*>(info.BaseAddress) + info.RegionSize) {
    count += info.State == MEM_COMMIT && info.Type == MEM_MAPPED && info.BaseAddress == info.AllocationBase;
  }
  DWORD handles = 0;
  GetProcessHandleCount(GetCurrentProcess(), &handles);
  return count + handles;
}

}  // namespace korvex_godot::testing
