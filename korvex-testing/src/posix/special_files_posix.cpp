// Linux: a pipe is a FIFO made by mkfifo, a device a character node with the
// null device's numbers made by mknod (which needs the right to make one).
#include "korvex/testing/special_files.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstring>

namespace korvex_testing {

namespace {

korvex::Result<void, std::string> made(const std::filesystem::path& path, const char* call, int result) {
  if (result == 0) return korvex::ok();
  return korvex::Err{path.string() + ": " + call + ": " + std::strerror(errno)};
}

}  // namespace

korvex::Result<void, std::string> make_pipe(const std::filesystem::path& path) {
  return made(path, "mkfifo", ::mkfifo(path.c_str(), 0600));
}

korvex::Result<void, std::string> make_device(const std::filesystem::path& path) {
  return made(path, "mknod", ::mknod(path.c_str(), S_IFCHR | 0666, ::makedev(1, 3)));
}

}  // namespace korvex_testing
