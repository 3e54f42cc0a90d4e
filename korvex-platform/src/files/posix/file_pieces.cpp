// Linux: a regular file read piece by piece, opened as every plain file's
// reader opens it (plain_open.hpp): looked at first, never waiting, judged
// on what was opened.
#include "korvex/platform/files/file_pieces.hpp"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "korvex/platform/fail.hpp"
#include "files/file_calls.hpp"
#include "files/posix/plain_open.hpp"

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
  auto opened = posix::open_plain(AT_FDCWD, path.c_str(), posix::Links::follow);
  if (!opened) {
    if (opened.error().kind != posix::PlainRefusal::Kind::failed) return fail(std::string(NOT_A_REGULAR_FILE));
    return fail(platform::os_error_text(static_cast<std::uint32_t>(opened.error().error)));
  }
  const Descriptor open{opened->fd};
  for (;;) {
    const ssize_t n = ::read(open.fd, buffer.data(), buffer.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::os_error_text(errno));
    }
    if (n == 0) return korvex::ok();
    take(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
}

}  // namespace korvex_platform::files
