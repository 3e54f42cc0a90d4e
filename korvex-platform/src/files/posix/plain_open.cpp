// Linux: a plain file opened to be read: looked at (fstatat), opened without
// waiting (O_NONBLOCK, no controlling terminal), judged on its descriptor
// (fstat), then made to read as usual.
#include "files/posix/plain_open.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace korvex_platform::posix {

namespace {

using Kind = PlainRefusal::Kind;

korvex::Err<PlainRefusal> refused(Kind kind, int error = 0) { return korvex::Err{PlainRefusal{kind, error}}; }

// What a plain file's reader makes of the kind of what it found.
Kind kind_of(mode_t mode) {
  if (S_ISLNK(mode)) return Kind::link;
  if (S_ISDIR(mode)) return Kind::folder;
  return Kind::not_plain;
}

// Closes `fd`, keeping the refusal (and the errno it holds) as it was.
korvex::Err<PlainRefusal> closed(int fd, korvex::Err<PlainRefusal> refusal) {
  ::close(fd);
  return refusal;
}

}  // namespace

korvex::Result<PlainFile, PlainRefusal> open_plain(int folder, const char* name, Links links) {
  const int no_follow = links == Links::refuse ? AT_SYMLINK_NOFOLLOW : 0;
  struct stat seen {};
  if (::fstatat(folder, name, &seen, no_follow) != 0) return refused(Kind::failed, errno);
  if (!S_ISREG(seen.st_mode)) return refused(kind_of(seen.st_mode));
  const int follow = links == Links::refuse ? O_NOFOLLOW : 0;
  const int fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | follow);
  if (fd < 0) {
    const int error = errno;
    // Made a link since it was looked at.
    if (error == ELOOP && links == Links::refuse) return refused(Kind::link);
    return refused(Kind::failed, error);
  }
  PlainFile opened{fd, {}};
  // Judged on what was opened: the name may lead elsewhere by now.
  if (::fstat(fd, &opened.info) != 0) return closed(fd, refused(Kind::failed, errno));
  if (!S_ISREG(opened.info.st_mode)) return closed(fd, refused(kind_of(opened.info.st_mode)));
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags == -1 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) return closed(fd, refused(Kind::failed, errno));
  return opened;
}

}  // namespace korvex_platform::posix
