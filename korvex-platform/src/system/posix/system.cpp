// Linux: what every area uses, errors as WindowsError values, thread names and
// the separator of paths given to the shell.
#include "korvex/base/system.hpp"
#include "korvex/platform/error.hpp"
#include "platform.hpp"
#include "system/posix/posix.hpp"

#include <cerrno>
#include <cstring>
#include <pthread.h>

namespace korvex_platform {

namespace {

// The nearest Win32 error of an errno value, so that callers that test for
// "access denied" behave the same on both systems.
std::uint32_t win32_of_errno(int error) {
  switch (error) {
    case 0: return 0;
    case EPERM:
    case EACCES: return 5;  // ERROR_ACCESS_DENIED
    case ENOENT: return 2;  // ERROR_FILE_NOT_FOUND
    case ESRCH:
    case EINVAL: return 87;       // ERROR_INVALID_PARAMETER (what opening a missing process gives)
    case ENOMEM: return 8;        // ERROR_NOT_ENOUGH_MEMORY
    case EEXIST: return 183;      // ERROR_ALREADY_EXISTS
    case ENOSPC: return 112;      // ERROR_DISK_FULL
    case EBUSY: return 170;       // ERROR_BUSY
    case ETIMEDOUT: return 1460;  // ERROR_TIMEOUT
    default: return 0;
  }
}

}  // namespace

WindowsError errno_error(int error) {
  std::uint32_t win32 = win32_of_errno(error);
  return WindowsError{win32 ? korvex_base::system::hresult_from_win32(win32) : UNSPECIFIED_FAILURE,
                      korvex_base::system::errno_text(error)};
}

WindowsError last_error() { return errno_error(errno); }

}  // namespace korvex_platform

namespace korvex_platform::platform {

void name_this_thread(const char* name) {
  char shortened[16] = {};
  std::strncpy(shortened, name, sizeof shortened - 1);  // Linux keeps 15 bytes of a name
  pthread_setname_np(pthread_self(), shortened);
}

bool uses_backslash_paths() { return false; }

}  // namespace korvex_platform::platform
