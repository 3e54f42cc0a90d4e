// shrink_shared_memory on Linux: shm_open and ftruncate.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>

#include "korvex/base/system.hpp"
#include "korvex/testing/shrink.hpp"

namespace korvex_testing {

// Opens an existing shared-memory object by name and sets its length with ftruncate, which cuts
// off what lies past size; the name itself stays. Without O_CREAT, a missing name is an error.
korvex::Result<void, std::string> shrink_shared_memory(const std::string& posix_name, std::uint64_t size) {
  const int fd = shm_open(posix_name.c_str(), O_RDWR, 0);
  if (fd < 0) return korvex::Err<std::string>{posix_name + ": " + korvex_base::system::errno_text(errno)};
  const int rc = ftruncate(fd, static_cast<off_t>(size));
  // Kept before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (rc != 0) return korvex::Err<std::string>{posix_name + ": " + korvex_base::system::errno_text(error)};
  return korvex::ok();
}

}  // namespace korvex_testing
