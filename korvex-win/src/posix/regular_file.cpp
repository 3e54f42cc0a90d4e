// Linux: a plain file opened with O_NOFOLLOW (a link at the name fails with
// ELOOP) and without waiting (a pipe's open never blocks), then judged by
// fstat on the descriptor and read in pieces up to its limit.
#include "korvex/win/regular_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "bounded_buffer.hpp"
#include "platform.hpp"

namespace korvex_win::files {

namespace {

struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

korvex::Err<RegularFileFailure> refused(Refusal refusal, std::string text = {}) {
  return korvex::Err<RegularFileFailure>{RegularFileFailure{refusal, std::move(text)}};
}

korvex::Err<RegularFileFailure> system_failure(int error) {
  return refused(Refusal::failed, platform::os_error_text(static_cast<std::uint32_t>(error)));
}

}  // namespace

korvex::Result<std::string, RegularFileFailure> read_regular_file(const std::filesystem::path& path,
                                                                  std::uint64_t most) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    struct stat named {};
    if (error == ELOOP && ::lstat(path.c_str(), &named) == 0 && S_ISLNK(named.st_mode)) return refused(Refusal::link);
    return system_failure(error);
  }
  const Descriptor open{fd};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return system_failure(errno);
  if (!S_ISREG(info.st_mode)) return refused(Refusal::not_plain);
  if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > most) return refused(Refusal::too_big);

  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(info.st_size));
  char piece[65536];
  for (;;) {
    const ssize_t n = ::read(fd, piece, sizeof piece);
    if (n < 0) {
      if (errno == EINTR) continue;
      return system_failure(errno);
    }
    if (n == 0) break;
    const auto got = static_cast<std::size_t>(n);
    if (got > most - bytes.size()) return refused(Refusal::too_big);
    reserve_within(bytes, got, most);
    bytes.append(piece, got);
  }
  return bytes;
}

}  // namespace korvex_win::files
