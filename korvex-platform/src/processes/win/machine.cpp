// Windows: the machine's memory.
#include "korvex/platform/fail.hpp"
#include "processes/process_calls.hpp"
#include "system/win/windows.hpp"

namespace korvex_platform::platform {

// Reads total and available physical memory in bytes from GlobalMemoryStatusEx, which fails unless
// dwLength holds the structure's size before the call.
korvex::Result<SystemMemory, WindowsError> system_memory() {
  MEMORYSTATUSEX status{};
  static_assert(sizeof status == 64);
  status.dwLength = sizeof status;
  if (!::GlobalMemoryStatusEx(&status)) return fail(last_error());
  return SystemMemory{status.ullTotalPhys, status.ullAvailPhys};
}

}  // namespace korvex_platform::platform
