// Linux: a regular file read piece by piece. The file is opened without
// waiting (a FIFO with no writer would block a plain open) and looked at
// before anything is read from it.
#include "korvex/platform/files/file_pieces.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korvex/platform/fail.hpp"
#include "files/file_calls.hpp"

namespace korvex_platform::files {

namespace {

// Closes the descriptor when it goes.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

}  // namespace

korvex::Result<void, std::string> read_pieces(const std::filesystem::path& path, std::span<char> buffer,
                                              const std::function<void(std::string_view)>& take) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return fail(platform::os_error_text(errno));
  const Descriptor open{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return fail(platform::os_error_text(errno));
  if (!S_ISREG(info.st_mode)) return fail(std::string(NOT_A_REGULAR_FILE));
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    if (n == 0) return korvex::ok();
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace korvex_platform::files
